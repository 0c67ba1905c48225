// CGzipPieceEncoder: each piece of the tar a gzip member of its own.
#include "GzipPieceEncoder.h"

#include <libdeflate.h>

#include <memory>

#include "DeflateChunkEncoder.h"
#include "GzipMember.h"
#include "LibdeflateOwners.h"
#include "ReserveLarge.h"

CGzipPieceEncoder::CGzipPieceEncoder(int level)
    : level(level), libdeflateLevel(CDeflateChunkEncoder::LibdeflateLevel(level))
{
}

// libdeflate's compressor is not shared between threads, so each piece
// allocates its own: a few hundred KB, against the megabyte it compresses.
bool CGzipPieceEncoder::Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                               std::vector<unsigned char>& out) const
{
    TLibdeflateCompressor compressor(libdeflate_alloc_compressor(libdeflateLevel));
    if (!compressor)
        return false;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), length);
    ReserveLarge(out, gzipmember::headerBytes + bound + gzipmember::trailerBytes);
    out.resize(gzipmember::headerBytes + bound + gzipmember::trailerBytes);
    gzipmember::MakeHeader(out.data(), level);
    size_t deflated =
        libdeflate_deflate_compress(compressor.get(), data, length, out.data() + gzipmember::headerBytes, bound);
    if (deflated == 0)
        return false;
    gzipmember::MakeTrailer(out.data() + gzipmember::headerBytes + deflated, dataCrc, length);
    out.resize(gzipmember::headerBytes + deflated + gzipmember::trailerBytes);
    return true;
}

// libdeflate checks the member's CRC-32 and size; that the member takes
// exactly the piece's bytes and gives exactly its data is checked here, so
// that a piece followed by another member or cut short is refused.
bool CGzipPieceEncoder::Decode(const unsigned char* data, size_t length, size_t tarLength,
                               std::vector<unsigned char>& out) const
{
    TLibdeflateDecompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return false;
    ReserveLarge(out, tarLength);
    out.resize(tarLength);
    size_t taken = 0;
    size_t given = 0;
    libdeflate_result result =
        libdeflate_gzip_decompress_ex(decompressor.get(), data, length, out.data(), tarLength, &taken, &given);
    return result == LIBDEFLATE_SUCCESS && taken == length && given == tarLength;
}

uint64_t CGzipPieceEncoder::Memory(size_t length) const
{
    return CDeflateChunkEncoder::JobMemory(libdeflateLevel) + 2 * uint64_t{length};
}
