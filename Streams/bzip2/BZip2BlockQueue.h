// CBZip2BlockQueue: bzip2 blocks compressed on several threads at once and
// handed back in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BZip2BlockJob.h"
#include "OrderedJobs.h"

// The writing thread cuts the data into blocks (CBZip2BlockCutter) and
// submits each; the queue compresses them on COrderedJobs workers and passes
// the finished blocks, in order, to a sink on the writing thread, waiting
// for one only when 2 x threads blocks are in flight or their input exceeds
// a byte budget (long runs let one block hold up to 51 x its size of
// input). So cutting and compressing overlap, and memory stays bounded.
// With a memory budget each block in flight holds its worst case of it
// (CBZip2BlockJob::JobMemory), and fewer blocks are out when it is short.
// Which blocks are made depends on the cut alone, never on the threads.
class CBZip2BlockQueue
{
public:
    // Receives a finished block: bitCount bits of bits from bit firstBit on
    // (highest bit of each byte first), from its block magic to the end of
    // its data, and its CRC. False stops the queue.
    using TSink = std::function<bool(const unsigned char* bits, uint64_t firstBit, uint64_t bitCount, uint32_t crc)>;

    // --- construction
    // level: 1-9; threads: workers, at least 1; budget: not owned, may be
    // null; check: every block is decoded again on its worker.
    CBZip2BlockQueue(int level, int threads, CMemoryBudget* budget = nullptr, bool check = false);
    ~CBZip2BlockQueue();  // Abort; every worker joined
    CBZip2BlockQueue(const CBZip2BlockQueue&) = delete;
    CBZip2BlockQueue& operator=(const CBZip2BlockQueue&) = delete;

    // --- blocks
    // Each returns false when a block failed (OutOfMemory tells whether for
    // want of memory) or sink refused; every later call fails too.
    // Submits block (at least one byte, at most one block of the level);
    // block gets an empty buffer to fill next. Blocks done by then have gone
    // to sink.
    bool Submit(std::vector<unsigned char>& block, const TSink& sink);
    // Every block submitted has gone to sink.
    bool Drain(const TSink& sink);
    // Waits for the blocks out and drops them: nothing more goes to a sink.
    void Abort();

    bool OutOfMemory() const { return outOfMemory; }

private:
    static int WorkersFor(int level, int threads, const CMemoryBudget* budget, bool check);
    bool Collect(bool wait, const TSink* sink);

    const int level;
    const bool check;
    const size_t maxJobs;        // blocks in flight at most
    const size_t maxQueuedBytes; // their input bytes at most (runs make blocks long)
    size_t queuedBytes = 0;      // input bytes of the blocks in flight
    bool failed = false;
    bool outOfMemory = false;
    std::vector<std::unique_ptr<CBZip2BlockJob>> spareJobs;  // taken back, for later blocks
    COrderedJobs jobs;  // last: its workers are joined first
};
