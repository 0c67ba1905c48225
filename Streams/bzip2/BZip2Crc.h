// BZip2Crc: the CRC that bzip2 keeps for each block's data.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 with the polynomial 0x04C11DB7, highest bit first, started at all
// ones and inverted at the end, over a block's original bytes.
// Start with BZip2CrcStart, feed with BZip2CrcUpdate, end with BZip2CrcEnd.
inline uint32_t BZip2CrcStart() { return 0xffffffffu; }
uint32_t BZip2CrcUpdate(uint32_t crc, const unsigned char* data, size_t length);
inline uint32_t BZip2CrcEnd(uint32_t crc) { return ~crc; }

// A stream's combined CRC after one more block: rotated left by one bit,
// then the block's CRC added.
inline uint32_t BZip2CombineCrc(uint32_t combined, uint32_t blockCrc)
{
    return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}
