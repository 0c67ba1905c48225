// CStreamWriteFilterGzipIndexed: each piece of the tar a gzip member of its own.
#include "StreamWriteFilterGzipIndexed.h"

#include <libdeflate.h>

#include "DeflateChunkEncoder.h"
#include "GzipIndexCarrier.h"
#include "GzipMember.h"

namespace {

struct TCompressorFree
{
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// A gzip member per piece. libdeflate's compressor is not shared between
// threads, so each piece allocates its own: a few hundred KB, against the
// megabyte it compresses.
class CGzipPieceEncoder : public IPieceEncoder
{
public:
    explicit CGzipPieceEncoder(int level)
        : level(level), libdeflateLevel(CDeflateChunkEncoder::LibdeflateLevel(level))
    {
    }

    bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                std::vector<unsigned char>& out) const override
    {
        std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(
            libdeflate_alloc_compressor(libdeflateLevel));
        if (!compressor)
            return false;
        const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), length);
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

    uint64_t Memory(size_t length) const override
    {
        return CDeflateChunkEncoder::JobMemory(libdeflateLevel) + 2 * uint64_t{length};
    }
    bool LevelOk() const override { return libdeflateLevel >= 0; }
    EIndexFormat Format() const override { return EIndexFormat::gzip; }
    const CIndexCarrier& Carrier() const override { return carrier; }

private:
    const int level;            // gzip's, for the header's extra flags
    const int libdeflateLevel;  // -1: refused
    CGzipIndexCarrier carrier;
};

}  // namespace

CStreamWriteFilterGzipIndexed::CStreamWriteFilterGzipIndexed(IStreamWrite* out, int level, int threads,
                                                             CMemoryBudget* budget, const CIndexMemberList* members,
                                                             size_t pieceSize)
    : CStreamWriteFilterIndexed(out, std::make_unique<CGzipPieceEncoder>(level), threads, budget, members,
                                pieceSize)
{
}
