// CSpliceMap: block and run records shared by an edit's reader and writer.
#include "SpliceMap.h"

#include <climits>

void CSpliceMap::AddBlock(const TSpliceBlock& block)
{
    std::lock_guard<std::mutex> hold(lock);
    blocks.push_back(block);
    ++blocksSeen;
}

void CSpliceMap::SetStreamDetail(int detail)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!detailSet) {
        streamDetail = detail;
        detailSet = true;
    }
}

void CSpliceMap::EndOfBlocks()
{
    std::lock_guard<std::mutex> hold(lock);
    blocksEnded = true;
}

void CSpliceMap::AddKept(long long outStart, long long inStart, long long length)
{
    if (length <= 0)
        return;
    std::lock_guard<std::mutex> hold(lock);
    if (!ranges.empty()) {
        TSpliceRange& last = ranges.back();
        if (last.outStart + last.length == outStart && last.inStart + last.length == inStart) {
            last.length += length;
            return;
        }
    }
    TSpliceRange range;
    range.outStart = outStart;
    range.inStart = inStart;
    range.length = length;
    ranges.push_back(range);
}

bool CSpliceMap::FindRange(long long out, TSpliceRange& range, long long& nextStart)
{
    std::lock_guard<std::mutex> hold(lock);
    for (const TSpliceRange& r : ranges) {
        if (out < r.outStart) {
            nextStart = r.outStart;
            return false;
        }
        if (out < r.outStart + r.length) {
            range = r;
            return true;
        }
    }
    nextStart = LLONG_MAX;
    return false;
}

// Blocks are reported in data order, so a reported block beyond the offset
// with none holding it means the block holding it was never reported: the
// tar filter skipped some of its bytes.
ISpliceMap::EFind CSpliceMap::FindBlock(long long data, TSpliceBlock& block)
{
    std::lock_guard<std::mutex> hold(lock);
    for (const TSpliceBlock& b : blocks) {
        if (data >= b.dataStart + b.dataLength)
            continue;
        block = b;
        return data >= b.dataStart ? findInBlock : findPassed;
    }
    if (!blocksEnded)
        return findUnknown;
    block = TSpliceBlock();
    block.dataStart = LLONG_MAX;
    return findPassed;
}

int CSpliceMap::StreamDetail(int fallback)
{
    std::lock_guard<std::mutex> hold(lock);
    return detailSet ? streamDetail : fallback;
}

// The last run is kept whatever it ends at: the tar filter may still
// extend it, and a run split in two by a release would make the writer's
// decisions depend on how far the reader happened to be ahead.
void CSpliceMap::Release(long long out, long long data)
{
    std::lock_guard<std::mutex> hold(lock);
    while (ranges.size() > 1 && ranges.front().outStart + ranges.front().length <= out)
        ranges.pop_front();
    while (!blocks.empty() && blocks.front().dataStart + blocks.front().dataLength <= data)
        blocks.pop_front();
}
