// BZip2Crc: a table-driven CRC, the table computed at compile time.
#include "BZip2Crc.h"

#include <array>

namespace {

// Computes the CRC-32 of bzip2 a byte at a time, highest bit first; each call carries on from the
// crc it is given.
constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        // For i = 1, seven plain shifts reach 0x80000000 and the eighth leaves 0x04c11db7.
        for (int k = 0; k < 8; k++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crcTable = MakeTable();

}  // namespace

uint32_t BZip2CrcUpdate(uint32_t crc, const unsigned char* data, size_t length)
{
    for (size_t i = 0; i < length; i++)
        crc = (crc << 8) ^ crcTable[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}
