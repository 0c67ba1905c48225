// BZip2Crc: the CRC that bzip2 keeps for each block's data.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 with the polynomial 0x04C11DB7, highest bit first, started at all
// ones and inverted at the end, over a block's original bytes.
// Start with BZip2CrcStart, feed with BZip2CrcUpdate, end with BZip2CrcEnd.
// A stream's CRC over its blocks' is CBZip2Layout::CombineCrc.
inline uint32_t BZip2CrcStart() { return 0xffffffffu; }
uint32_t BZip2CrcUpdate(uint32_t crc, const unsigned char* data, size_t length);
inline uint32_t BZip2CrcEnd(uint32_t crc) { return ~crc; }
