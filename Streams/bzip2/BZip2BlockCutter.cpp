// CBZip2BlockCutter: finds where bzip2 ends a block.
#include "BZip2BlockCutter.h"

CBZip2BlockCutter::CBZip2BlockCutter(int level)
    : limit(static_cast<size_t>(level) * 100000 - 19), filled(0), runByte(256), runLength(0)
{
}

// A run enters the block when a different byte follows it, or when it has
// reached 255 bytes: 1..3 bytes as they are, 4..255 as 4 bytes and a count.
// The block is cut before the byte that would make the block full, so that
// byte starts a fresh block with its own run; a run still open at the end of
// the input enters the last block when that is finished.
size_t CBZip2BlockCutter::Take(const unsigned char* data, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned byte = data[i];
        if (byte == runByte && runLength < 255) {
            runLength++;
            continue;
        }
        if (runByte != 256) {
            size_t entered = filled + (runLength < 4 ? runLength : 5);
            if (entered >= limit) {
                filled = 0;
                runByte = 256;
                runLength = 0;
                return i;
            }
            filled = entered;
        }
        runByte = byte;
        runLength = 1;
    }
    return count;
}
