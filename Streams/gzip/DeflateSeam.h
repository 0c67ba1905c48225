// CDeflateSeam: makes a complete raw deflate stream one that more deflate
// blocks may follow, as chunks compressed apart are joined.
#pragma once

#include <cstddef>
#include <memory>

#include <isa-l/igzip_lib.h>

class CDeflateSeam
{
public:
    enum {
        room = 5,               // bytes Open may append
        scratchSize = 64 * 1024 // decoded bytes held at once while the blocks are walked
    };

    // --- construction
    CDeflateSeam();  // sets up a raw inflater
    CDeflateSeam(const CDeflateSeam&) = delete;
    CDeflateSeam& operator=(const CDeflateSeam&) = delete;
    bool Ok() const { return inflater && scratch; }  // false: no memory for the inflater or its scratch

    // --- opening
    // stream: a complete raw deflate stream of length bytes whose data is
    // the dataLength bytes at data, with room bytes of space behind it.
    // Clears the final bit of the stream's last block and appends an empty
    // stored block that is not final; the stream then ends on a byte
    // boundary after a block that is not the last, and length counts the
    // bytes appended. False, stream and length unchanged, when the stream
    // does not decode to its end as exactly dataLength bytes.
    bool Open(unsigned char* stream, size_t& length, const unsigned char* data, size_t dataLength);
    // The zero bits behind the last block's end in the stream Open took
    // last (0-7): they decide how the stored block is laid out.
    int PadBits() const { return padBits; }

    // The memory one seam holds: ISA-L's inflate state and the scratch.
    static const size_t memory;

private:
    bool FinalBlock(const unsigned char* stream, size_t length, const unsigned char* data, size_t dataLength,
                    long long& header, long long& end);
    bool WalkBlock(const unsigned char* stream, size_t length, long long bit, const unsigned char* history,
                   size_t historyLength, size_t most, long long& end, size_t& produced);

    std::unique_ptr<inflate_state> inflater;
    int padBits = 0;
    std::unique_ptr<unsigned char[]> scratch;  // scratchSize bytes the decoded data passes through
};
