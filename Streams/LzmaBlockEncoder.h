// CLzmaBlockEncoder: fresh xz blocks from liblzma, one thread.
#pragma once

#include "XzBlockEncoder.h"

class CLzmaBlockEncoder : public IXzBlockEncoder
{
public:
    // level: liblzma preset 0-9; blockData: new bytes per block.
    CLzmaBlockEncoder(int level, size_t blockData) : level(level), blockData(blockData) {}

    size_t BlockData() const override { return blockData; }
    bool Encode(const uint8_t* data, size_t length, lzma_check check, TXzBlock& block) override;

private:
    bool Decodes(const TXzBlock& block, lzma_check check, const uint8_t* data, size_t length);

    int level;
    size_t blockData;
    std::vector<uint8_t> decoded;
};
