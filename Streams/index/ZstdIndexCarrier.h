// CZstdIndexCarrier: an archive index in zstd skippable frames at the end.
#pragma once

#include <cstdint>

#include "IndexCarrier.h"

// Each wrapper is a skippable frame: the magic 0x184D2A5E, the chunk's
// length (32 bits), the chunk. Every zstd decoder passes over such frames,
// so the archive still decodes to exactly the tar. The zstd seekable
// format keeps its seek table the same way, with its own magic
// (0x8F92EAB1) in the file's last four bytes; ours end in the carrier
// trailer instead, so neither is taken for the other. The frames follow
// the archive's last data frame; the index's compressed length is the
// offset of the first of them.
class CZstdIndexCarrier : public CIndexCarrier
{
public:
    static constexpr uint32_t frameMagic = 0x184D2A5E;
    // A skippable frame may hold up to 4 GiB; a carrier never needs that.
    static constexpr size_t maxChunk = size_t{1} << 30;

    // chunkLimit: index bytes per frame; tests make it small to get many.
    explicit CZstdIndexCarrier(size_t chunkLimit = maxChunk)
        : CIndexCarrier(chunkLimit < maxChunk ? chunkLimit : maxChunk)
    {
    }

protected:
    size_t WrapperOverhead() const override { return 8; }
    void Wrap(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const override;
    size_t Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                  size_t& chunkLength) const override;
    bool Carries(EIndexFormat format) const override { return format == EIndexFormat::zstd; }
    bool InsideData() const override { return false; }
};
