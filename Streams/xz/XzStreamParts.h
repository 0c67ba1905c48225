// CXzStreamParts: the pieces of an xz stream that its writers put together
// themselves: a block encoded whole, and the index and footer that end it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <lzma.h>
#include <vector>

#include "XzBlockEncoder.h"

class CXzStreamParts
{
public:
    // The LZMA2 options of preset level for blocks of at most blockData
    // bytes: the dictionary no larger than a block, which is all a block can
    // use. False for a preset liblzma does not know.
    static bool BlockOptions(uint32_t level, size_t blockData, lzma_options_lzma& options);
    // length bytes at data as one block with the given check, at liblzma's
    // default preset (BlockOptions). False when
    // liblzma failed.
    static bool EncodeWholeBlock(const uint8_t* data, size_t length, lzma_check check, TXzBlock& block);
    // Appends to out the encoded index and the stream footer that names its
    // size and the check. False when liblzma failed.
    static bool AppendTail(const lzma_index* index, lzma_check check, std::vector<uint8_t>& out);
    // tail: exactly an encoded index and a stream footer. Sets index (for
    // the caller to lzma_index_end) and flags; false when tail is not that.
    static bool ReadTail(const std::vector<uint8_t>& tail, lzma_index*& index, lzma_stream_flags& flags);
};
