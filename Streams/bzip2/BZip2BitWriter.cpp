// CBZip2BitWriter: bit-level joining of bzip2 blocks.
#include "BZip2BitWriter.h"

void CBZip2BitWriter::PutBits(uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; i--) {
        pendingValue = pendingValue << 1 | ((value >> i) & 1);
        if (++pendingCount == 8) {
            bytes.push_back(static_cast<unsigned char>(pendingValue));
            pendingValue = 0;
            pendingCount = 0;
        }
    }
}

// Each step takes the next 8 source bits (the low end of one byte and the
// high end of the next when offset > 0) and puts them behind the pending
// bits: one whole byte goes out and the same number of bits stays pending.
// With both sides aligned the whole bytes are copied as they are.
void CBZip2BitWriter::PutSpan(const unsigned char* src, int offset, long long count)
{
    size_t whole = static_cast<size_t>(count / 8);
    if (offset == 0 && pendingCount == 0) {
        bytes.insert(bytes.end(), src, src + whole);
        int rest = static_cast<int>(count % 8);
        if (rest > 0)
            PutBits(static_cast<uint32_t>(src[whole] >> (8 - rest)), rest);
        return;
    }
    size_t start = bytes.size();
    bytes.resize(start + whole);
    unsigned char* out = bytes.data() + start;
    const int held = pendingCount;
    uint32_t value = pendingValue;
    for (size_t i = 0; i < whole; i++) {
        uint32_t next = static_cast<uint32_t>(src[i] << offset) & 0xff;
        if (offset > 0)
            next |= static_cast<uint32_t>(src[i + 1]) >> (8 - offset);
        out[i] = static_cast<unsigned char>((value << (8 - held)) | (next >> held));
        value = next & ((1u << held) - 1);
    }
    pendingValue = value;
    int rest = static_cast<int>(count % 8);
    if (rest > 0)
        PutBits(static_cast<uint32_t>(BZip2BitsAt(src + whole, offset, rest)), rest);
}

void CBZip2BitWriter::AlignToByte()
{
    if (pendingCount > 0)
        PutBits(0, 8 - pendingCount);
}
