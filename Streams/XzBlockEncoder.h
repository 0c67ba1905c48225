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
// of threads (liblzma's multi-threaded encoder cuts its input into blocks
// of a fixed size the same way): a parallel engine can stand behind this
// interface as long as each block depends on its data alone.
class IXzBlockEncoder
{
public:
    virtual ~IXzBlockEncoder() {}
    // The bytes of new data each fresh block takes (the last one of a part
    // fewer).
    virtual size_t BlockData() const = 0;
    // Compresses length bytes into one block with the given check and
    // checks that it decodes to them; false when anything failed.
    virtual bool Encode(const uint8_t* data, size_t length, lzma_check check, TXzBlock& block) = 0;
};
