// CDeflateSeam: makes a complete raw deflate stream one that more deflate
// blocks may follow, as chunks compressed apart are joined.
#pragma once

#include <cstddef>
#include <memory>

#include <zlib.h>

class CDeflateSeam
{
public:
    enum {
        room = 5,               // bytes Open may append
        scratchSize = 64 * 1024 // decoded bytes held at once while the last block is sought
    };

    // --- construction
    CDeflateSeam();   // sets up a raw inflater; see Ok
    ~CDeflateSeam();  // ends it
    CDeflateSeam(const CDeflateSeam&) = delete;
    CDeflateSeam& operator=(const CDeflateSeam&) = delete;
    bool Ok() const { return ok; }  // false: zlib could not set up the inflater

    // --- opening
    // stream: a complete raw deflate stream of length bytes whose data is
    // dataLength bytes, with room bytes of space behind it. Clears the
    // final bit of the stream's last block and appends an empty stored
    // block that is not final; the stream then ends on a byte boundary
    // after a block that is not the last, and length counts the bytes
    // appended. False, stream and length unchanged, when the stream does
    // not decode to its end as exactly dataLength bytes.
    bool Open(unsigned char* stream, size_t& length, size_t dataLength);
    // The zero bits behind the last block's end in the stream Open took
    // last (0-7): they decide how the stored block is laid out.
    int PadBits() const { return padBits; }

    // The memory one seam holds: zlib's inflate state and window, and the
    // scratch.
    static const size_t memory;

private:
    bool FinalBlock(const unsigned char* stream, size_t length, size_t dataLength, long long& header, long long& end);

    z_stream inflater;
    bool ok;
    int padBits = 0;
    std::unique_ptr<unsigned char[]> scratch;  // scratchSize bytes the decoded data passes through
};
