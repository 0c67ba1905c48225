// The pieces of the bzip2 stream layout that the parallel bzip2 filters join and split.
#pragma once

#include <cstdint>

#include "BitWriter.h"

// A bzip2 stream, as bits, highest bit of each byte first:
//
//   "BZh" + level digit '1'..'9'               32 bits, byte-aligned
//   per block:  block magic 0x314159265359     48 bits, at any bit offset
//               block CRC                      32 bits
//               the block's coded data         any number of bits
//   end-of-stream magic 0x177245385090         48 bits
//   stream CRC                                 32 bits
//   zero bits up to the next byte boundary
//
// The stream CRC combines the block CRCs in order (BZip2CombineCRC). The
// next stream of a concatenation starts at the following byte.
namespace bzip2format {

const uint64_t blockMagic = 0x314159265359ull;
const uint64_t endMagic = 0x177245385090ull;
const int magicBits = 48;
const int crcBits = 32;
const int headerBits = 32;
const int headerBytes = 4;
const int endBits = magicBits + crcBits;  // end-of-stream magic and stream CRC

// The stream CRC after one more block.
inline uint32_t CombineCRC(uint32_t combined, uint32_t blockCRC)
{
    return ((combined << 1) | (combined >> 31)) ^ blockCRC;
}

// Whether the four bytes start a bzip2 stream; its level digit in level.
inline bool IsHeader(const unsigned char* bytes, int& level)
{
    if (bytes[0] != 'B' || bytes[1] != 'Z' || bytes[2] != 'h' || bytes[3] < '1' || bytes[3] > '9')
        return false;
    level = bytes[3] - '0';
    return true;
}

// The most compressed bytes one valid block of the level can take: every
// one of its at most level * 100 000 + 1 symbols coded in at most 20 bits,
// plus the tables before them. A candidate block beyond this is corrupt.
inline uint64_t MaxBlockBytes(int level)
{
    return static_cast<uint64_t>(level) * 100000 * 20 / 8 + 65536;
}

// Appends a stream header: "BZh" and the level digit.
inline void PutHeader(CBitWriter& bits, int level)
{
    bits.Put(static_cast<uint32_t>('B' << 24 | 'Z' << 16 | 'h' << 8 | ('0' + level)), headerBits);
}

// Appends the end of a stream: the end magic, the stream CRC, zero bits up
// to a byte.
inline void PutEnd(CBitWriter& bits, uint32_t streamCRC)
{
    bits.Put(static_cast<uint32_t>(endMagic >> 16), 32);
    bits.Put(static_cast<uint32_t>(endMagic & 0xFFFF), 16);
    bits.Put(streamCRC, crcBits);
    bits.PadToByte();
}

}  // namespace bzip2format
