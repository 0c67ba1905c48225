// CBZip2MagicScanner: finds bzip2's block and end-of-stream magics at any bit offset.
#include "BZip2MagicScanner.h"

#include "BZip2BitWriter.h"
#include "BZip2Layout.h"

namespace {
const uint64_t blockMagic = CBZip2Layout::blockMagic;
const uint64_t endMagic = CBZip2Layout::endMagic;
const int magicBits = CBZip2Layout::magicBits;
}  // namespace

CBZip2MagicScanner::CBZip2MagicScanner()
{
    for (uint16_t& entry : candidates)
        entry = 0;
    for (int s = 0; s < 8; s++) {
        candidates[(blockMagic >> (32 + s)) & 0xFF] |= static_cast<uint16_t>(1u << s);
        candidates[(endMagic >> (32 + s)) & 0xFF] |= static_cast<uint16_t>(1u << (8 + s));
    }
}

// Candidates come in order of their first bit: byte by byte, and within a
// byte by bit offset; the first one past the data's end ends the search.
bool CBZip2MagicScanner::Find(const unsigned char* data, uint64_t size, uint64_t fromBit, uint64_t& foundBit,
                              bool& isEnd) const
{
    const uint64_t bits = size * 8;
    for (uint64_t j = fromBit / 8 + 1; j < size; j++) {
        unsigned mask = candidates[data[j]];
        if (mask == 0)
            continue;
        for (int s = 0; s < 8; s++) {
            if ((mask & (0x101u << s)) == 0)
                continue;
            uint64_t at = (j - 1) * 8 + static_cast<uint64_t>(s);
            if (at < fromBit)
                continue;
            if (at + magicBits > bits)
                return false;
            uint64_t value = BZip2BitsAt(data, static_cast<long long>(at), magicBits);
            if (value == blockMagic || value == endMagic) {
                foundBit = at;
                isEnd = value == endMagic;
                return true;
            }
        }
    }
    return false;
}
