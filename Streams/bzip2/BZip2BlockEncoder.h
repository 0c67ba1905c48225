// IBZip2BlockEncoder: compresses one fresh block of a spliced bzip2 stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One compressed bzip2 block, from its block magic to the end of its data,
// highest bit first from bit 0 of bits.
struct TBZip2Block
{
    std::vector<unsigned char> bits;
    long long bitCount = 0;
    uint32_t crc = 0;  // the block's CRC, as in its header
};

// Blocks of a bzip2 stream are independent, so fresh data may be compressed
// anywhere, by any number of threads: a parallel engine can stand behind
// this interface as long as each call gives the block the data alone
// decides.
class IBZip2BlockEncoder
{
public:
    virtual ~IBZip2BlockEncoder() {}
    // Compresses length bytes (at least 1, no more than CBZip2BlockCutter
    // at this level puts in one block) into exactly one block of the level
    // (1-9: its size in units of 100 000 bytes) and checks that the block
    // decodes to them; false when anything failed.
    virtual bool Encode(const unsigned char* data, size_t length, int level, TBZip2Block& block) = 0;
};
