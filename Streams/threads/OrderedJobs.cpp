// COrderedJobs: a job queue over CThread workers, results taken in order.
#include "OrderedJobs.h"

#include <new>

COrderedJobs::COrderedJobs(int threads, CMemoryBudget* budget, size_t stackSize) : budget(budget)
{
    if (threads < 1)
        threads = 1;
    for (int i = 0; i < threads; i++) {
        std::unique_ptr<CWorker> worker(new CWorker(this));
        worker->Start(stackSize);
        if (worker->StartResult() != 0) {
            if (workers.empty())
                startError = worker->StartResult();
            break;
        }
        workers.push_back(std::move(worker));
    }
}

COrderedJobs::~COrderedJobs()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    workAvailable.notify_all();
    workers.clear();  // each worker finishes the queue, then is joined
}

int COrderedJobs::WorkersWithin(int threads, const CMemoryBudget* budget, uint64_t jobMemory)
{
    threads = threads < 1 ? 1 : threads;
    return budget != nullptr ? budget->ThreadsWithin(threads, jobMemory) : threads;
}

bool COrderedJobs::Reserve(uint64_t bytes, CMemoryBudget::CTicket& ticket)
{
    if (budget == nullptr)
        return true;
    if (budget->TryReserve(bytes, ticket))
        return true;
    if (!order.empty())
        return false;
    ticket = budget->Reserve(bytes);
    return true;
}

void COrderedJobs::Submit(std::unique_ptr<CJob> job, CMemoryBudget::CTicket memory)
{
    job->memory = std::move(memory);
    std::shared_ptr<TEntry> entry = std::make_shared<TEntry>();
    entry->job = std::move(job);
    order.push_back(entry);
    if (workers.empty())
        return;  // TakeNext runs it
    {
        std::lock_guard<std::mutex> guard(lock);
        pending.push_back(entry);
    }
    workAvailable.notify_one();
}

std::unique_ptr<COrderedJobs::CJob> COrderedJobs::TakeNext(bool wait)
{
    if (order.empty())
        return nullptr;
    std::shared_ptr<TEntry> entry = order.front();
    if (workers.empty()) {
        RunJob(*entry->job);
    } else {
        std::unique_lock<std::mutex> guard(lock);
        if (!wait && !entry->done)
            return nullptr;
        jobFinished.wait(guard, [&entry] { return entry->done; });
    }
    order.pop_front();
    return std::move(entry->job);
}

// Takes jobs in submission order; ends once stopping is set and nothing is
// left, so that no submitted job is ever dropped unrun.
void COrderedJobs::WorkerLoop()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        workAvailable.wait(guard, [this] { return stopping || !pending.empty(); });
        if (pending.empty())
            return;
        std::shared_ptr<TEntry> entry = pending.front();
        pending.pop_front();
        guard.unlock();
        RunJob(*entry->job);
        guard.lock();
        entry->done = true;
        jobFinished.notify_all();
    }
}

// The job, its owner and the queue stay usable: a job allocates only in its
// own members, which its owner discards or reuses.
void COrderedJobs::RunJob(CJob& job)
{
    job.outOfMemory = false;
    try {
        job.Run();
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
    }
}
