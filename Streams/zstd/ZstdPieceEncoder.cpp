// CZstdPieceEncoder: each piece of the tar a zstd frame of its own.
#define ZSTD_STATIC_LINKING_ONLY  // the memory estimate
#include "ZstdPieceEncoder.h"

#include <zstd.h>

#include <memory>

#include "ReserveLarge.h"

namespace {

struct TContextFree
{
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

// Compressed on the worker's thread by a context of its own, into room of
// the bound's size that is left uninitialised: a frame takes a tenth of it
// or less, and only the pages written cost a fault.
bool CZstdPieceEncoder::Encode(const unsigned char* data, size_t length, uint32_t,
                               std::vector<unsigned char>& out) const
{
    std::unique_ptr<ZSTD_CCtx, TContextFree> context(ZSTD_createCCtx());
    if (!LevelOk() || !context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)))
        return false;
    return ProduceIntoRoom(ZSTD_compressBound(length), out, [&](unsigned char* room, size_t bound, size_t& produced) {
        produced = ZSTD_compress2(context.get(), room, bound, data, length);
        return !ZSTD_isError(produced);
    });
}

// The piece must be exactly one frame that states its content size, and
// that size must be the piece's: the buffer is then sized before a byte is
// decoded, and ZSTD_decompress checks the frame's checksum.
bool CZstdPieceEncoder::Decode(const unsigned char* data, size_t length, size_t tarLength,
                               std::vector<unsigned char>& out) const
{
    if (ZSTD_findFrameCompressedSize(data, length) != length ||
        ZSTD_getFrameContentSize(data, length) != static_cast<unsigned long long>(tarLength))
        return false;
    ReserveLarge(out, tarLength);
    out.resize(tarLength);
    size_t given = ZSTD_decompress(out.data(), tarLength, data, length);
    return !ZSTD_isError(given) && given == tarLength;
}

uint64_t CZstdPieceEncoder::Memory(size_t length) const
{
    return ZSTD_estimateCCtxSize(level) + uint64_t{length} + ZSTD_compressBound(length);
}

bool CZstdPieceEncoder::LevelOk() const { return level >= 1 && level <= ZSTD_maxCLevel(); }
