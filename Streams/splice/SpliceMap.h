// CSpliceMap: the thread-safe ISpliceMap of one edit.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "SpliceMapInterface.h"

// Blocks and runs are kept in data order in two queues; the writer releases
// what lies behind it, so the map holds only what the reader is ahead of the
// writer (a bounded ring of buffers), never the archive's whole index.
// Contiguous reports of the tar filter (same step in old and new offsets)
// merge into one run, so a run is exactly a stretch that kept its order.
class CSpliceMap : public ISpliceMap
{
public:
    CSpliceMap() {}
    ~CSpliceMap() override {}
    CSpliceMap(const CSpliceMap&) = delete;
    CSpliceMap& operator=(const CSpliceMap&) = delete;

    void AddBlock(const TSpliceBlock& block) override;
    void SetStreamDetail(int detail) override;
    void EndOfBlocks() override;
    void AddKept(long long outStart, long long inStart, long long length) override;
    bool FindRange(long long out, TSpliceRange& range, long long& nextStart) override;
    EFind FindBlock(long long data, TSpliceBlock& block) override;
    int StreamDetail(int fallback) override;
    void Release(long long out, long long data) override;
    void BlockPassed() override { ++blocksSeen; }
    void BlockCopied() override { ++blocksCopied; }

    // --- what the edit did, once it is over
    // Blocks the decompressor reported or passed; of them, those copied.
    long long BlocksSeen() const { return blocksSeen; }
    long long BlocksCopied() const { return blocksCopied; }

private:
    std::mutex lock;
    std::deque<TSpliceBlock> blocks;
    std::deque<TSpliceRange> ranges;
    bool blocksEnded = false;
    bool detailSet = false;
    int streamDetail = 0;
    std::atomic<long long> blocksSeen{0};
    std::atomic<long long> blocksCopied{0};
};
