// CTrailingIndexCarrier: an archive index in the decoded data, behind the
// tar's end-of-archive marker (xz, bzip2).
#pragma once

#include "IndexCarrier.h"

// xz and bzip2 have no frame a decoder skips, so the index goes where pixz
// puts its own: into the compressed data, after the tar's end-of-archive
// marker, in a piece of its own (an xz block, a bzip2 stream) that no
// entry of the index lists. tar readers stop at the marker and never see
// it. The bytes are the index as they are (it begins with its magic, which
// a reader recognises behind the marker) and the trailer, which ends the
// decoded data. The index's tar length is the offset where it begins.
class CTrailingIndexCarrier : public CIndexCarrier
{
public:
    CTrailingIndexCarrier() : CIndexCarrier(static_cast<size_t>(maxCarrierBytes)) {}

protected:
    size_t WrapperOverhead() const override { return 0; }
    void Wrap(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const override
    {
        out.insert(out.end(), data, data + length);
    }
    size_t Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                  size_t& chunkLength) const override;
    bool Carries(EIndexFormat format) const override
    {
        return format == EIndexFormat::xz || format == EIndexFormat::bzip2;
    }
    bool InsideData() const override { return true; }
};
