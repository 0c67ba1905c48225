// CXzBlockDecodeJob: one xz block, its bytes taken whole from the file,
// decoded on a worker thread.
#pragma once

#include <lzma.h>
#include <cstdint>
#include <vector>

#include "OrderedJobs.h"

// A block whose header states both its compressed and its uncompressed size
// (what multi-threaded writers, zotar's own included, put there) can be cut
// from the file without decoding it, so the block reader hands such blocks
// to workers and walks on to the next header. Run touches nothing but the
// job: it decodes bytes (header, compressed data, padding, check) with the
// stream's check id; the block decoder itself insists that the data has
// exactly the sizes the header states.
class CXzBlockDecodeJob : public COrderedJobs::CJob
{
public:
    CXzBlockDecodeJob(lzma_check check, uint64_t uncompressedSize) : check(check), expected(uncompressedSize) {}
    void Run() override;

    std::vector<uint8_t> bytes;  // the whole block as it lies in the file
    std::vector<uint8_t> out;    // its data, after Run
    lzma_ret result = LZMA_PROG_ERROR;  // LZMA_STREAM_END when out holds exactly the block's data
    unsigned spanCrc = 0;        // CRC-32 of bytes

private:
    lzma_check check;
    uint64_t expected;
};
