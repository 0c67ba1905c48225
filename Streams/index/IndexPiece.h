// TIndexPiece: one independently decodable piece of an archive's compressed data.
#pragma once

#include <cstdint>

// A gzip member, zstd frame, xz block or bzip2 stream that decodes on its
// own: where its compressed bytes lie in the archive file, which stretch of
// the tar they decode to, and the CRC-32 (zlib's crc32) of both, so that an
// edit can tell a piece it copies from one that went wrong.
struct TIndexPiece
{
    long long compressedOffset = 0;  // offset in the archive file
    long long compressedLength = 0;  // bytes in the archive file, not 0
    long long tarOffset = 0;         // offset in the tar of its first byte
    long long tarLength = 0;         // bytes of tar it decodes to, not 0
    uint32_t compressedCrc = 0;      // CRC-32 of its compressed bytes
    uint32_t dataCrc = 0;            // CRC-32 of the tar bytes it decodes to

    long long CompressedEnd() const { return compressedOffset + compressedLength; }
    long long TarEnd() const { return tarOffset + tarLength; }

    bool operator==(const TIndexPiece&) const = default;
};
