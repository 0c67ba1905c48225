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
    // length bytes at data as one block with the given check, at liblzma's
    // default preset with a dictionary no larger than the data. False when
    // liblzma failed.
    static bool EncodeWholeBlock(const uint8_t* data, size_t length, lzma_check check, TXzBlock& block);
    // Appends to out the encoded index and the stream footer that names its
    // size and the check. False when liblzma failed.
    static bool AppendTail(const lzma_index* index, lzma_check check, std::vector<uint8_t>& out);
    // tail: exactly an encoded index and a stream footer. Sets index (for
    // the caller to lzma_index_end) and flags; false when tail is not that.
    static bool ReadTail(const std::vector<uint8_t>& tail, lzma_index*& index, lzma_stream_flags& flags);
};
