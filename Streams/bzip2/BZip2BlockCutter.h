// CBZip2BlockCutter: finds where bzip2 ends a block, so that blocks can be compressed apart.
#pragma once

#include <cstddef>

// libbz2 first replaces every run of 4 to 255 equal bytes by the 4 bytes and
// a count byte, and fills a block with that output until it holds at least
// level * 100 000 - 19 bytes; the byte that fills it starts the next block.
// The cutter follows the same rule on the input as it passes, so it cuts
// exactly where bzip2 at that level does: compressed on its own, each piece
// becomes one block with the very bits bzip2 would give it.
class CBZip2BlockCutter
{
public:
    // --- construction
    explicit CBZip2BlockCutter(int level);  // level 1..9

    // --- cutting
    // How many of the count bytes at data belong to the current block. Less
    // than count: the block is complete before the byte at that index (0
    // included), which starts the next block; the cutter is then empty and
    // is called next with the bytes from that index on.
    size_t Take(const unsigned char* data, size_t count);

private:
    size_t limit;     // the block is full once it holds this many bytes
    size_t filled;    // bytes in the block, runs not yet ended not counted
    unsigned runByte; // the byte of the run being gathered; 256 when none
    unsigned runLength;
};
