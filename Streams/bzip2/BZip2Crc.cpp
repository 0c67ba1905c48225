// BZip2Crc: a table-driven CRC, the table computed at compile time.
#include "BZip2Crc.h"

#include <array>

namespace {

// tables[0] is the classic byte-at-a-time table; tables[k][x] is the effect
// of byte x followed by k zero bytes, so that eight bytes are folded in
// with eight independent lookups ("slicing by 8"): the byte loop's serial
// dependency made this CRC a tenth of a --keep-compressed bzip2 edit.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrcTables MakeTables()
{
    TCrcTables tables{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
        tables[0][i] = c;
    }
    for (size_t k = 1; k < 8; k++)
        for (uint32_t i = 0; i < 256; i++)
            tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    return tables;
}

constexpr TCrcTables crcTables = MakeTables();

uint32_t BigEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

uint32_t BZip2CrcUpdate(uint32_t crc, const unsigned char* data, size_t length)
{
    const TCrcTables& t = crcTables;
    for (; length >= 8; data += 8, length -= 8) {
        uint32_t c = crc ^ BigEndian32(data);
        crc = t[7][c >> 24] ^ t[6][(c >> 16) & 0xff] ^ t[5][(c >> 8) & 0xff] ^ t[4][c & 0xff] ^ t[3][data[4]] ^
              t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; length > 0; data++, length--)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ *data) & 0xff];
    return crc;
}
