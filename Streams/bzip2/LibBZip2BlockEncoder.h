// CLibBZip2BlockEncoder: fresh bzip2 blocks from libbz2, one thread.
#pragma once

#include "BZip2BlockEncoder.h"

// Each block is a private one-block stream ("BZh", the block, the end
// marker and the stream CRC, padded to a byte) from which the block's bits
// are taken; the private stream is decoded again to check them.
class CLibBZip2BlockEncoder : public IBZip2BlockEncoder
{
public:
    CLibBZip2BlockEncoder() {}

    bool Encode(const unsigned char* data, size_t length, int level, TBZip2Block& block) override;

private:
    bool Compress(const unsigned char* data, size_t length, int level);
    bool Decodes(const unsigned char* data, size_t length);

    std::vector<unsigned char> stream;   // the private stream
    std::vector<unsigned char> decoded;  // its data, for the check
};
