// CBZip2Layout: the bzip2 stream layout that the bzip2 filters join and split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BZip2BitWriter.h"

// A bzip2 stream, as bits, highest bit of each byte first:
//
//   "BZh" + block-size digit '1'..'9'          32 bits, byte-aligned
//   per block:  block magic 0x314159265359     48 bits, at any bit offset
//               block CRC                      32 bits
//               the block's coded data         any number of bits
//   end-of-stream magic 0x177245385090         48 bits
//   stream CRC                                 32 bits
//   zero bits up to the next byte boundary
//
// The stream CRC combines the block CRCs in order (CombineCrc). The next
// stream of a concatenation starts at the following byte. Nothing in the
// data gives a block's length: a block runs up to the next magic.
class CBZip2Layout
{
public:
    CBZip2Layout() = delete;

    // --- the fixed parts
    static constexpr uint64_t blockMagic = 0x314159265359ull;
    static constexpr uint64_t endMagic = 0x177245385090ull;
    static constexpr int magicBits = 48;
    static constexpr int crcBits = 32;
    static constexpr int headerBits = 32;
    static constexpr int headerBytes = 4;
    static constexpr int endBits = magicBits + crcBits;  // end-of-stream magic and stream CRC

    // --- the stream header
    // Whether the four bytes start a bzip2 stream; its digit in level.
    static bool IsHeader(const unsigned char* bytes, int& level);
    // Appends a stream header: "BZh" and the digit (1..9).
    static void PutHeader(CBZip2BitWriter& bits, int level);
    // Appends the end of a stream: the end magic, the stream CRC, zero bits
    // up to a byte.
    static void PutEnd(CBZip2BitWriter& bits, uint32_t streamCrc);

    // --- blocks
    // The stream CRC after one more block: rotated left by one bit, then the
    // block's CRC added.
    static uint32_t CombineCrc(uint32_t combined, uint32_t blockCrc)
    {
        return ((combined << 1) | (combined >> 31)) ^ blockCrc;
    }
    // The most compressed bytes one valid block of the level can take: every
    // one of its at most level * 100 000 + 1 symbols coded in at most 20
    // bits, plus the tables before them. A candidate block beyond this is
    // corrupt.
    static uint64_t MaxBlockBytes(int level);
    // The count bits at bit firstBit (0..7) of bytes, taken as one block
    // (magic on), wrapped into a stream of its own: header with the digit,
    // the block, the end magic and crc as the stream CRC, padded. A
    // one-block stream's CRC is its block's, so libbz2 decoding the stream
    // checks the block. stream is replaced, its memory used again.
    static void WrapBlock(const unsigned char* bytes, int firstBit, uint64_t count, int level, uint32_t crc,
                          std::vector<unsigned char>& stream);
    // Where the one block of the size bytes of a one-block stream of the
    // level lies: from bit headerBits on, blockBits bits, its CRC in
    // blockCrc. False when the stream is not one block of that level.
    static bool LocateBlock(const unsigned char* stream, size_t size, int level, uint64_t& blockBits,
                            uint32_t& blockCrc);
};
