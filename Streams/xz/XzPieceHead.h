// CXzPieceHead: where a one-block xz piece may be cut between LZMA2 chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lzma.h>

// An LZMA2 stream is a run of chunks, each with a header that states how
// many bytes it decodes to and, for LZMA chunks, how many compressed bytes
// follow; the range coder ends with every chunk. Cut between two chunks,
// the chunks in front decode on their own, and a fresh encoder may go on
// from there: its first chunk resets the coder's state but keeps the
// dictionary, so that it continues the block (see CXzPieceEncoder). This
// class reads a piece's headers and walks its chunk headers, never its
// compressed data.
class CXzPieceHead
{
public:
    // Reads the stream header and the block header at the start of
    // bytes[0, length). False unless they are a stream's first block whose
    // only filter is LZMA2 and whose check is none, CRC32 or CRC64.
    bool ReadHeaders(const unsigned char* bytes, size_t length);

    // The last chunk start at or before decoded offset before, with its
    // offset in bytes (compressedAt) and the decoded bytes in front of it
    // (decodedAt). False when the block's first chunk already lies beyond
    // it, or a chunk header is not one an encoder writes.
    bool LastStart(const unsigned char* bytes, size_t length, size_t before, size_t& compressedAt,
                   size_t& decodedAt) const;
    // True when bytes[DataStart(), length) are whole chunks without the end
    // marker, which decode to exactly decodedLength bytes.
    bool WholeChunks(const unsigned char* bytes, size_t length, size_t decodedLength) const;

    lzma_check Check() const { return check; }
    uint32_t Dictionary() const { return dictionary; }
    size_t DataStart() const { return dataStart; }

private:
    // Steps at past the chunk that starts there, adding what it decodes to
    // decoded; false at the end marker, a bad header, or the buffer's end.
    static bool Step(const unsigned char* bytes, size_t length, size_t& at, size_t& decoded);

    lzma_check check = LZMA_CHECK_NONE;
    uint32_t dictionary = 0;
    size_t dataStart = 0;  // the first chunk's offset
};
