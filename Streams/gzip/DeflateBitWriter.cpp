// CDeflateBitWriter: bit-level joining of deflate data.
#include "DeflateBitWriter.h"

void CDeflateBitWriter::PutBits(unsigned value, int count)
{
    pendingValue |= (value & ((1u << count) - 1)) << pendingCount;
    pendingCount += count;
    while (pendingCount >= 8) {
        bytes.push_back(static_cast<unsigned char>(pendingValue));
        pendingValue >>= 8;
        pendingCount -= 8;
    }
}

// Each step takes the next 8 source bits (the top of one byte and the bottom
// of the next when offset > 0) and puts them above the pending bits: one
// whole byte goes out and the same number of bits stays pending.
void CDeflateBitWriter::PutSpan(const unsigned char* src, int offset, long long count)
{
    size_t whole = static_cast<size_t>(count / 8);
    size_t start = bytes.size();
    bytes.resize(start + whole);
    unsigned char* out = bytes.data() + start;
    unsigned value = pendingValue;
    const int held = pendingCount;
    for (size_t i = 0; i < whole; i++) {
        unsigned next = src[i] >> offset;
        if (offset > 0)
            next |= static_cast<unsigned>(src[i + 1]) << (8 - offset);
        value |= (next & 0xff) << held;
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
    pendingValue = value;
    int rest = static_cast<int>(count % 8);
    if (rest == 0)
        return;
    src += whole;
    unsigned last = src[0] >> offset;
    if (offset + rest > 8)
        last |= static_cast<unsigned>(src[1]) << (8 - offset);
    PutBits(last, rest);
}

void CDeflateBitWriter::AlignToByte()
{
    if (pendingCount > 0)
        PutBits(0, 8 - pendingCount);
}
