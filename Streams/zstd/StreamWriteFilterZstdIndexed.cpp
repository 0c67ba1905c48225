// CStreamWriteFilterZstdIndexed: each piece of the tar a zstd frame of its own.
#define ZSTD_STATIC_LINKING_ONLY  // the memory estimate
#include "StreamWriteFilterZstdIndexed.h"

#include <zstd.h>

#include "ZstdIndexCarrier.h"

namespace {

struct TContextFree
{
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// A zstd frame per piece, compressed on the worker's thread by a context
// of its own, with the checksum the zstd tool writes.
class CZstdPieceEncoder : public IPieceEncoder
{
public:
    explicit CZstdPieceEncoder(int level) : level(level) {}

    bool Encode(const unsigned char* data, size_t length, uint32_t,
                std::vector<unsigned char>& out) const override
    {
        std::unique_ptr<ZSTD_CCtx, TContextFree> context(ZSTD_createCCtx());
        if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)))
            return false;
        out.resize(ZSTD_compressBound(length));
        size_t produced = ZSTD_compress2(context.get(), out.data(), out.size(), data, length);
        if (ZSTD_isError(produced))
            return false;
        out.resize(produced);
        return true;
    }

    uint64_t Memory(size_t length) const override
    {
        return ZSTD_estimateCCtxSize(level) + uint64_t{length} + ZSTD_compressBound(length);
    }
    bool LevelOk() const override { return level >= 1 && level <= ZSTD_maxCLevel(); }
    EIndexFormat Format() const override { return EIndexFormat::zstd; }
    const CIndexCarrier& Carrier() const override { return carrier; }

private:
    const int level;
    CZstdIndexCarrier carrier;
};

}  // namespace

CStreamWriteFilterZstdIndexed::CStreamWriteFilterZstdIndexed(IStreamWrite* out, int level, int threads,
                                                             CMemoryBudget* budget, const CIndexMemberList* members,
                                                             size_t pieceSize)
    : CStreamWriteFilterIndexed(out, std::make_unique<CZstdPieceEncoder>(level), threads, budget, members,
                                pieceSize)
{
}
