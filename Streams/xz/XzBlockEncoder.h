// IXzBlockEncoder: compresses one fresh block of a spliced xz stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lzma.h>
#include <vector>

// One whole xz block: header, compressed data, padding and check.
struct TXzBlock
{
    std::vector<uint8_t> bytes;
    lzma_vli unpaddedSize = 0;
    lzma_vli uncompressedSize = 0;
};

// xz blocks are independent, so fresh data may be compressed by any number
// of threads: an engine behind this interface cuts the data it is given
// into blocks of a fixed size, so that the blocks depend on the data
// alone, never on the number of threads.
class IXzBlockEncoder
{
public:
    virtual ~IXzBlockEncoder() {}
    // New bytes per block (the last block of a call fewer).
    virtual size_t BlockData() const = 0;
    // The most new data one call takes (the last call of a part fewer): a
    // multiple of BlockData, so that where the calls fall changes no block.
    virtual size_t ChunkData() const = 0;
    // Compresses length bytes into blocks with the given check (replacing
    // what blocks held) and checks that they decode to the data; false
    // when anything failed.
    virtual bool Encode(const uint8_t* data, size_t length, lzma_check check, std::vector<TXzBlock>& blocks) = 0;
};
