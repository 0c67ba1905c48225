// CBitWriter: gathers bits, most significant first, into bytes.
#include "BitWriter.h"

#include <algorithm>

// Invariant between calls: pending < 8 and partial < (1 << pending).
void CBitWriter::Put(uint32_t value, int count)
{
    uint64_t all = (uint64_t(partial) << count) | (count == 32 ? value : value & ((1u << count) - 1));
    int held = pending + count;  // at most 39 bits in all
    while (held >= 8) {
        held -= 8;
        bytes.push_back(static_cast<unsigned char>(all >> held));
    }
    partial = static_cast<unsigned>(all & ((1u << held) - 1));
    pending = held;
}

void CBitWriter::PadToByte()
{
    if (pending > 0)
        Put(0, 8 - pending);
}

// Whole source bytes: with nothing pending they are copied; otherwise each
// output byte is the pending bits followed by the top 8 - pending bits of a
// source byte, whose low pending bits become the new partial byte.
void CBitWriter::PutAlignedBytes(const unsigned char* source, uint64_t count)
{
    if (pending == 0) {
        bytes.insert(bytes.end(), source, source + count);
        return;
    }
    size_t at = bytes.size();
    bytes.resize(at + count);
    unsigned char* out = bytes.data() + at;
    unsigned carry = partial;
    const int keep = pending;
    const unsigned mask = (1u << keep) - 1;
    for (uint64_t i = 0; i < count; i++) {
        unsigned b = source[i];
        out[i] = static_cast<unsigned char>((carry << (8 - keep)) | (b >> keep));
        carry = b & mask;
    }
    partial = carry;
}

// Splits the run into the bits up to the source's next byte boundary, the
// whole bytes, and the bits of the last, partly used byte.
void CBitWriter::PutBits(const unsigned char* source, uint64_t firstBit, uint64_t count)
{
    source += firstBit / 8;
    int lead = static_cast<int>(firstBit % 8);
    if (lead > 0 && count > 0) {
        int take = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(8 - lead), count));
        Put(static_cast<uint32_t>(ReadBits(source, static_cast<uint64_t>(lead), take)), take);
        count -= static_cast<uint64_t>(take);
        source++;
    }
    PutAlignedBytes(source, count / 8);
    int tail = static_cast<int>(count % 8);
    if (tail > 0)
        Put(source[count / 8] >> (8 - tail), tail);
}
