// CZstdIndexCarrier: the bytes of a zstd skippable frame.
#include "ZstdIndexCarrier.h"

#include "IndexBytes.h"

// Wraps each run of index bytes in an 8-byte header, magic then length; Unwrap reverses this and
// returns the bytes consumed, or 0 when no whole frame starts at data.
void CZstdIndexCarrier::Wrap(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const
{
    indexbytes::Put(out, frameMagic, 4);
    indexbytes::Put(out, length, 4);
    out.insert(out.end(), data, data + length);
}

size_t CZstdIndexCarrier::Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                                 size_t& chunkLength) const
{
    if (length < WrapperOverhead() || indexbytes::Get(data, 4) != frameMagic)
        return 0;
    size_t frameLength = indexbytes::Get(data + 4, 4);
    // The first check keeps this subtraction from wrapping below zero.
    if (length - WrapperOverhead() < frameLength)
        return 0;
    chunk = data + WrapperOverhead();
    chunkLength = frameLength;
    return WrapperOverhead() + frameLength;
}
