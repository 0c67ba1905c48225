// CStreamWriteFilterBZip2Splice: bzip2 output of an edit that copies the old
// archive's untouched blocks bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BZip2BitWriter.h"
#include "BZip2BlockCutter.h"
#include "BZip2BlockQueue.h"
#include "StreamWriteFilterSplice.h"

// The output is one bzip2 stream. bzip2 blocks are independent of each
// other, so a block whose whole content is kept is copied as it is, only
// shifted to the output's bit position; the data around a change and new
// data are compressed into fresh blocks, cut where bzip2 itself would cut
// them (CBZip2BlockCutter), so that a fresh block is as full as an old one,
// and compressed on several threads at once (CBZip2BlockQueue, as the
// parallel writer does; the blocks depend on the data alone, never on the
// thread count). The stream's CRC is recomputed from the blocks' CRCs in their new order.
//
// Block size: a stream's header states the largest block it holds, and a
// decoder rejects a larger block, so the header cannot simply say 9 while
// fresh blocks are smaller (they would be needlessly many). Fresh blocks
// take the size of the old archive's first header (as the map gives it
// before any data), or the level asked for; the header states the larger
// of the two, so that both the copied blocks and the fresh ones fit it.
// An old block larger than that (from a later stream of a larger size) is
// compressed anew.
//
// Checks before anything may replace the archive: a copied block's bits
// must be the ones the reader decoded (CRC-32 of their bytes), begin with
// the block magic and the block's CRC, and that CRC must be the CRC of the
// new data the block stands for; a fresh block is decoded again on its
// worker. A failed check fails the write with "Compression error".
class CStreamWriteFilterBZip2Splice : public CStreamWriteFilterSplice
{
public:
    // --- construction
    // map and oldArchive are not owned. level: 1-9 for the fresh blocks; 0
    // for the old archive's size (9 when it has none). threads: workers, at
    // least 1; budget: not owned, may be null.
    CStreamWriteFilterBZip2Splice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                  int threads, CMemoryBudget* budget = nullptr);
    ~CStreamWriteFilterBZip2Splice() override;  // Abort unless closed

    // Also stops the workers.
    void Abort() override;

    // Bytes of a block held back at most; larger blocks are compressed anew.
    static constexpr long long maxBlock = 8LL << 20;

private:
    bool Start() override;
    bool Fresh(const unsigned char* data, size_t length) override;
    bool Copy(const TSpliceBlock& block, const unsigned char* data) override;
    bool Copyable(const TSpliceBlock& block) override;
    bool Finish() override;

    bool PutBlock(const unsigned char* data, uint64_t firstBit, uint64_t bitCount, uint32_t crc);
    bool SubmitFresh();
    bool FlushFresh();
    bool FlushBits(bool always);
    bool BlocksFailed();

    CBZip2BitWriter bits;
    const int askedLevel;
    const int threads;
    CMemoryBudget* const budget;  // not owned; may be null
    int freshLevel = 9;   // decided by Start
    int headerDigit = 9;  // decided by Start
    CBZip2BlockCutter cutter{9};  // where the fresh block under way ends
    uint32_t combined = 0;
    std::vector<unsigned char> fresh;  // new data of the fresh block under way
    CBZip2BlockQueue::TSink sink;      // PutBlock; notes a refusal in sinkRefused
    bool sinkRefused = false;          // output failed: its record is the error
    std::unique_ptr<CBZip2BlockQueue> blocks;  // made by Start, at the fresh level
};
