// CGzipIndexCarrier: the bytes of an empty gzip member with an extra field.
#include "GzipIndexCarrier.h"

#include <cstring>

#include "GzipMember.h"
#include "IndexBytes.h"

namespace {

const unsigned char flagExtra = 0x04;
const size_t extraLengthBytes = 2;
const size_t subfieldHeaderBytes = 4;
// A final block with fixed Huffman codes holding only end-of-block: what
// zlib writes for no input at all.
const unsigned char emptyDeflate[2] = {0x03, 0x00};

}  // namespace

size_t CGzipIndexCarrier::WrapperOverhead() const
{
    return gzipmember::headerBytes + extraLengthBytes + subfieldHeaderBytes + sizeof emptyDeflate +
           gzipmember::trailerBytes;
}

void CGzipIndexCarrier::Wrap(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const
{
    unsigned char header[gzipmember::headerBytes];
    gzipmember::MakeHeader(header, Z_DEFAULT_COMPRESSION);
    header[3] |= flagExtra;
    out.insert(out.end(), header, header + sizeof header);
    indexbytes::Put(out, subfieldHeaderBytes + length, extraLengthBytes);
    out.insert(out.end(), subfieldId, subfieldId + sizeof subfieldId);
    indexbytes::Put(out, length, 2);
    out.insert(out.end(), data, data + length);
    out.insert(out.end(), emptyDeflate, emptyDeflate + sizeof emptyDeflate);
    unsigned char trailer[gzipmember::trailerBytes];
    gzipmember::MakeTrailer(trailer, crc32(0L, Z_NULL, 0), 0);
    out.insert(out.end(), trailer, trailer + sizeof trailer);
}

// Only what Wrap makes is taken: deflate, FEXTRA alone, one subfield of our
// id filling the extra field, no data, CRC and size 0. Time, extra flags
// and OS are not looked at.
size_t CGzipIndexCarrier::Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                                 size_t& chunkLength) const
{
    const size_t fieldAt = gzipmember::headerBytes + extraLengthBytes;
    if (length < WrapperOverhead() || data[0] != 0x1F || data[1] != 0x8B || data[2] != Z_DEFLATED ||
        data[3] != flagExtra)
        return 0;
    size_t extraLength = indexbytes::Get(data + gzipmember::headerBytes, extraLengthBytes);
    size_t subfieldLength = indexbytes::Get(data + fieldAt + 2, 2);
    if (extraLength != subfieldHeaderBytes + subfieldLength || memcmp(data + fieldAt, subfieldId, 2) != 0 ||
        length - WrapperOverhead() < subfieldLength)
        return 0;
    const unsigned char* tail = data + fieldAt + extraLength;
    static const unsigned char zeros[gzipmember::trailerBytes] = {};
    if (memcmp(tail, emptyDeflate, sizeof emptyDeflate) != 0 ||
        memcmp(tail + sizeof emptyDeflate, zeros, sizeof zeros) != 0)
        return 0;
    chunk = data + fieldAt + subfieldHeaderBytes;
    chunkLength = subfieldLength;
    return WrapperOverhead() + subfieldLength;
}
