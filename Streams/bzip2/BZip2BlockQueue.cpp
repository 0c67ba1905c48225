// CBZip2BlockQueue: the blocks of a bzip2 writer on COrderedJobs workers.
#include "BZip2BlockQueue.h"

#include <algorithm>

#include "BZip2Layout.h"

int CBZip2BlockQueue::WorkersFor(int level, int threads, const CMemoryBudget* budget, bool check)
{
    const size_t blockBytes = static_cast<size_t>(std::clamp(level, 1, 9)) * 100000;
    return COrderedJobs::WorkersWithin(threads, budget, CBZip2BlockJob::JobMemory(level, blockBytes, check));
}

CBZip2BlockQueue::CBZip2BlockQueue(int level, int threads, CMemoryBudget* budget, bool check)
    : level(std::clamp(level, 1, 9)),
      check(check),
      maxJobs(2 * static_cast<size_t>(WorkersFor(level, threads, budget, check))),
      maxQueuedBytes(maxJobs * static_cast<size_t>(std::clamp(level, 1, 9)) * 400000),
      jobs(WorkersFor(level, threads, budget, check), budget)
{
}

CBZip2BlockQueue::~CBZip2BlockQueue()
{
    Abort();
}

// The block goes out in a job taken back earlier, if there is one.
bool CBZip2BlockQueue::Submit(std::vector<unsigned char>& block, const TSink& sink)
{
    if (failed)
        return false;
    CMemoryBudget::CTicket memory;
    while (!jobs.Reserve(CBZip2BlockJob::JobMemory(level, block.size(), check), memory))
        (void)Collect(true, &sink);
    std::unique_ptr<CBZip2BlockJob> job;
    if (spareJobs.empty()) {
        job.reset(new CBZip2BlockJob(level, check));
    } else {
        job = std::move(spareJobs.back());
        spareJobs.pop_back();
    }
    const size_t blockBytes = static_cast<size_t>(level) * 100000;
    job->Refill(block, 2 * blockBytes);
    block.reserve(blockBytes);
    queuedBytes += job->InputBytes();
    jobs.Submit(std::move(job), std::move(memory));
    while (static_cast<size_t>(jobs.Outstanding()) >= maxJobs || queuedBytes > maxQueuedBytes)
        (void)Collect(true, &sink);
    while (Collect(false, &sink)) {
    }
    return !failed;
}

bool CBZip2BlockQueue::Drain(const TSink& sink)
{
    while (Collect(true, &sink)) {
    }
    return !failed;
}

// Blocks are taken back through TakeNext as always, so that the queue's own
// accounting stays as it is on every other path.
void CBZip2BlockQueue::Abort()
{
    failed = true;
    while (Collect(true, nullptr)) {
    }
}

// Takes the oldest block once it is done, passes it to sink unless the
// queue has failed (or sink is null: dropped), and keeps the job for reuse.
// False when none was taken.
bool CBZip2BlockQueue::Collect(bool wait, const TSink* sink)
{
    std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(wait);
    if (!done)
        return false;
    std::unique_ptr<CBZip2BlockJob> job(static_cast<CBZip2BlockJob*>(done.release()));
    queuedBytes -= job->InputBytes();
    if (!failed && sink != nullptr) {
        if (job->OutOfMemory()) {  // ok is stale then
            outOfMemory = true;
            failed = true;
        } else if (!job->ok ||
                   !(*sink)(job->compressed.data(), CBZip2Layout::headerBits, job->blockBits, job->blockCRC)) {
            failed = true;
        }
    }
    job->ReleaseMemory();
    spareJobs.push_back(std::move(job));
    return true;
}
