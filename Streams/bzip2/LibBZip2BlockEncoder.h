// CLibBZip2BlockEncoder: bzip2 blocks from libbz2, one block per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BZip2BlockEncoder.h"

// libbz2 writes whole streams, so each block is compressed as a private
// one-block stream ("BZh", the block, the end magic and the stream CRC,
// padded to a byte) and located in it (CBZip2Layout::LocateBlock). The
// parallel writer takes the block from there; Encode also decodes the
// private stream again to check it, for the splicing writer.
//
// The memory libbz2 asks for is kept between calls: a compressor's two
// arrays of 4 bytes per block byte would otherwise be mapped and zeroed
// afresh for every block, which cost about a tenth more CPU time than
// bzip2 itself. An encoder thus holds one compressor's memory (bzip2 -6:
// 5 MB) from its first block to its end.
class CLibBZip2BlockEncoder : public IBZip2BlockEncoder
{
public:
    // --- construction
    CLibBZip2BlockEncoder() {}
    ~CLibBZip2BlockEncoder() override;  // frees the kept memory
    CLibBZip2BlockEncoder(const CLibBZip2BlockEncoder&) = delete;
    CLibBZip2BlockEncoder& operator=(const CLibBZip2BlockEncoder&) = delete;

    // --- encoding
    bool Encode(const unsigned char* data, size_t length, int level, TBZip2Block& block) override;
    // Compresses length bytes into the private stream of the level (1..9)
    // and locates its block. False when libbz2 failed or the data did not
    // make exactly one block; the data is not decoded again.
    bool CompressBlock(const unsigned char* data, size_t length, int level);

    // --- the last block compressed
    const std::vector<unsigned char>& Stream() const { return stream; }  // the private stream
    uint64_t BlockBits() const { return blockBits; }  // the block: this many bits from bit 32 of Stream()
    uint32_t BlockCrc() const { return blockCrc; }

private:
    // A piece of memory libbz2 asked for, kept for the next block.
    struct TArea
    {
        void* memory;
        size_t size;
        bool inUse;
    };

    static void* Allocate(void* encoder, int items, int size);
    static void Release(void* encoder, void* memory);
    bool Compress(const unsigned char* data, size_t length, int level);
    bool Decodes(const unsigned char* data, size_t length);

    std::vector<unsigned char> stream;   // the private stream
    uint64_t blockBits = 0;
    uint32_t blockCrc = 0;
    std::vector<unsigned char> decoded;  // its data, for Encode's check
    std::vector<TArea> areas;
};
