// CGzipIndexCarrier: an archive index in the extra field of empty gzip members.
#pragma once

#include "IndexCarrier.h"

// Each wrapper is a whole gzip member whose deflate data decode to nothing:
// the header with FEXTRA set, an extra field of one subfield 'Z','I' that
// holds the chunk, the empty final fixed-Huffman block (03 00), and a
// trailer of CRC 0 and size 0. gzip, pigz, zlib, libarchive and Python
// decode such members to no bytes, so a .tar.gz followed by the carrier
// still decodes to exactly the tar. An extra field holds at most 65535
// bytes, its subfield header included, so a chunk holds at most 65531.
// The members follow the archive's last data member; the index's
// compressed length is the offset of the first of them.
class CGzipIndexCarrier : public CIndexCarrier
{
public:
    static constexpr unsigned char subfieldId[2] = {'Z', 'I'};
    static constexpr size_t maxChunk = 65535 - 4;

    // chunkLimit: index bytes per member; tests make it small to get many.
    explicit CGzipIndexCarrier(size_t chunkLimit = maxChunk)
        : CIndexCarrier(chunkLimit < maxChunk ? chunkLimit : maxChunk)
    {
    }

protected:
    size_t WrapperOverhead() const override;
    void Wrap(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const override;
    size_t Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                  size_t& chunkLength) const override;
    bool Carries(EIndexFormat format) const override { return format == EIndexFormat::gzip; }
    bool InsideData() const override { return false; }
};
