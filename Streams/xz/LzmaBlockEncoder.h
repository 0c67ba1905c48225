// CLzmaBlockEncoder: fresh xz blocks from liblzma's multi-threaded encoder.
#pragma once

#include "MemoryBudget.h"
#include "XzBlockEncoder.h"

// Each call runs liblzma's multi-threaded stream encoder over the data with
// a fixed block size (the same bytes for any number of threads) and takes
// the blocks out of the stream it made, using the stream's own index. The
// dictionary is no larger than a block, which is all a block can use, so
// that the encoder's memory stays small. Every block is decoded again and
// compared with its data.
class CLzmaBlockEncoder : public IXzBlockEncoder
{
public:
    // level: liblzma preset 0-9; blockData: new bytes per block; chunkData:
    // new bytes per call, a multiple of blockData; threads: encoder threads,
    // at least 1; budget: not owned, may be null: each call then runs no
    // more threads than the budget's share for a coder holds, and holds what
    // they need meanwhile.
    CLzmaBlockEncoder(int level, size_t blockData, size_t chunkData, int threads, CMemoryBudget* budget = nullptr)
        : level(level), blockData(blockData), chunkData(chunkData), threads(threads < 1 ? 1 : threads), budget(budget)
    {
    }

    size_t BlockData() const override { return blockData; }
    size_t ChunkData() const override { return chunkData; }
    bool Encode(const uint8_t* data, size_t length, lzma_check check, std::vector<TXzBlock>& blocks) override;

private:
    bool Compress(const uint8_t* data, size_t length, lzma_check check);
    bool Split(std::vector<TXzBlock>& blocks);
    bool Decodes(const TXzBlock& block, lzma_check check, const uint8_t* data, size_t length);

    int level;
    size_t blockData;
    size_t chunkData;
    int threads;
    CMemoryBudget* budget;  // not owned; may be null
    std::vector<uint8_t> stream;   // the encoder's whole stream
    std::vector<uint8_t> decoded;  // one block's data, for the check
};
