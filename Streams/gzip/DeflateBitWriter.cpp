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
    unsigned value = pendingValue;
    const int held = pendingCount;
    if (held == offset && whole > 0) {
        // The span keeps its place in the byte: past the first byte, whole
        // bytes go out as they are, appended without zeroing them first.
        const unsigned low = (1u << held) - 1;
        bytes.push_back(static_cast<unsigned char>((value & low) | (src[0] & ~low)));
        bytes.insert(bytes.end(), src + 1, src + whole);
        pendingValue = held > 0 ? src[whole] & low : 0;
    } else {
        size_t start = bytes.size();
        bytes.resize(start + whole);
        unsigned char* out = bytes.data() + start;
        for (size_t i = 0; i < whole; i++) {
            unsigned next = src[i] >> offset;
            if (offset > 0)
                next |= static_cast<unsigned>(src[i + 1]) << (8 - offset);
            value |= (next & 0xff) << held;
            out[i] = static_cast<unsigned char>(value);
            value >>= 8;
        }
        pendingValue = value;
    }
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

// A block with fixed codes and nothing but its end code: a 0 flag, type 01,
// and code 256, seven 0 bits. 10 bits: it moves the position by 2 (mod 8).
void CDeflateBitWriter::PutEmptyFixedBlock()
{
    PutBits(0, 1);
    PutBits(1, 2);
    PutBits(0, 7);
}

// A block with dynamic codes and nothing but its end code, 101 bits: it
// moves the position by 5 (mod 8), which no fixed-code block can do. Every
// code in it is complete, as strict decoders demand: the literal/length
// code gives literal 0 and the end code one bit each, the distance code two
// codes of one bit, and the code-length code 18 one bit, 1 and 17 two bits.
// The 258 lengths are 1, 255 zeros (18 twice: 138 and 107; 17: 10), 1, 1, 1.
// Huffman codes go out from their top bit, hence the reversed values.
void CDeflateBitWriter::PutEmptyDynamicBlock()
{
    static const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    PutBits(0, 1);   // not final
    PutBits(2, 2);   // dynamic codes
    PutBits(0, 5);   // 257 literal/length codes
    PutBits(1, 5);   // 2 distance codes
    PutBits(14, 4);  // 18 code-length code lengths
    for (int symbol : order)
        PutBits(symbol == 18 ? 1 : symbol == 1 || symbol == 17 ? 2 : 0, 3);
    PutBits(1, 2);                   // literal 0: length 1 (code 10)
    PutBits(0, 1), PutBits(127, 7);  // 138 zeros (code 0, 18)
    PutBits(0, 1), PutBits(96, 7);   // 107 zeros
    PutBits(3, 2), PutBits(7, 3);    // 10 zeros (code 11, 17)
    PutBits(1, 2);                   // the end code: length 1
    PutBits(1, 2), PutBits(1, 2);    // both distance codes: length 1
    PutBits(1, 1);                   // the end code (code 1)
}

void CDeflateBitWriter::PadWithEmptyBlocks(int position)
{
    int distance = (position - pendingCount + 8) % 8;
    if (distance % 2 != 0) {
        PutEmptyDynamicBlock();
        distance = (distance + 3) % 8;
    }
    for (; distance > 0; distance -= 2)
        PutEmptyFixedBlock();
}
