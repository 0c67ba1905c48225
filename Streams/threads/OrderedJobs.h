// COrderedJobs: runs jobs on a fixed set of worker threads and hands them
// back in the order they were submitted.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "MemoryBudget.h"
#include "Thread.h"

// The parallel codecs cut their data into pieces whose work is independent
// (a deflate chunk, a bzip2 block, a block to decode) but whose results must
// leave in input order. Each piece is a job: the submitting thread fills it,
// a worker calls Run, and the submitting thread takes it back with TakeNext
// once it and every job before it are done. Which worker ran a job, and how
// many workers there are, never shows in the results: a job's output depends
// on the job alone, so the bytes are the same for any thread count.
//
// Memory stays bounded in two ways: the caller decides how many jobs are out
// at once (Outstanding), and, given a memory budget, it asks Reserve for the
// job's worst case before it builds the job. Reserve refuses only while jobs
// of this queue are out, which the caller can take back to make room; with
// none out the job is let through alone however large, so the queue never
// stalls. A job carries its ticket until it is destroyed or ReleaseMemory
// is called, so memory held by a job taken back but not yet used up (a
// block being delivered) still counts. Jobs report their own failures in
// their own members; a worker never stops early. A job whose Run runs out
// of memory (std::bad_alloc) is marked so and handed back like any other:
// the exception never leaves the worker.
// Every worker is joined by the destructor, after the queue has been
// emptied, on every path.
class COrderedJobs
{
public:
    // One piece of work. Run is called once, on a worker thread; it must
    // touch nothing but the job's own members (and read-only shared data).
    class CJob
    {
    public:
        virtual ~CJob() {}
        virtual void Run() = 0;
        // Gives back the job's share of the budget (a job kept for reuse).
        void ReleaseMemory() { memory.Release(); }
        // Run ended by std::bad_alloc: the job's own results mean nothing.
        bool OutOfMemory() const { return outOfMemory; }

    private:
        friend class COrderedJobs;
        CMemoryBudget::CTicket memory;  // what Submit was given for it
        bool outOfMemory = false;
    };

    // --- construction
    // threads: workers to start, at least 1. If a worker cannot be started
    // the ones that could carry the load; StartError tells when none could.
    // budget: not owned, may be null (no limit); it must outlive the queue.
    explicit COrderedJobs(int threads, CMemoryBudget* budget = nullptr, size_t stackSize = 256 * 1024);
    ~COrderedJobs();  // runs what is queued, then joins every worker
    COrderedJobs(const COrderedJobs&) = delete;
    COrderedJobs& operator=(const COrderedJobs&) = delete;

    // --- running
    // 0, or the errno of the failed start when no worker runs at all; jobs
    // submitted then are run by TakeNext on the caller's thread instead.
    int StartError() const { return startError; }
    int Threads() const { return static_cast<int>(workers.size()); }
    // threads (at least 1), lowered to the jobs of jobMemory bytes that the
    // budget holds at once (null: not lowered): no more workers to start.
    static int WorkersWithin(int threads, const CMemoryBudget* budget, uint64_t jobMemory);

    // True with ticket holding bytes of the budget for the next job: they
    // fit, or no job of this queue is out (the job then runs alone), or
    // there is no budget. False while they do not fit and jobs are out:
    // take one back and ask again.
    bool Reserve(uint64_t bytes, CMemoryBudget::CTicket& ticket);
    // Queues job behind the ones already submitted; the job holds memory
    // (from Reserve; empty for a job that needs no memory of note).
    void Submit(std::unique_ptr<CJob> job, CMemoryBudget::CTicket memory = CMemoryBudget::CTicket());
    // The oldest job not yet taken, once it has run; null when none is
    // outstanding, or (wait false) when the oldest has not finished yet.
    std::unique_ptr<CJob> TakeNext(bool wait);
    // Jobs submitted and not yet taken back.
    int Outstanding() const { return static_cast<int>(order.size()); }

private:
    struct TEntry
    {
        std::unique_ptr<CJob> job;
        bool done = false;
    };

    class CWorker final : public CThread
    {
    public:
        explicit CWorker(COrderedJobs* owner) : owner(owner) {}
        ~CWorker() { (void)Wait(); }

    protected:
        void ThreadFunc() override { owner->WorkerLoop(); }

    private:
        COrderedJobs* owner;
    };

    void WorkerLoop();
    static void RunJob(CJob& job);

    std::mutex lock;
    std::condition_variable workAvailable;  // a job was queued, or stopping
    std::condition_variable jobFinished;
    std::deque<std::shared_ptr<TEntry>> order;    // submitted, not taken; the caller's side
    std::deque<std::shared_ptr<TEntry>> pending;  // submitted, not started; under lock
    bool stopping = false;
    int startError = 0;
    CMemoryBudget* budget;  // not owned; null: no limit
    std::vector<std::unique_ptr<CWorker>> workers;  // last: joined first
};
