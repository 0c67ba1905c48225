// CMemoryBudget: the memory that the parallel engines of one run may hold
// at once, handed out in tickets.
#pragma once

#include <cstdint>
#include <mutex>

// Every engine that works on several threads keeps data in flight: input
// waiting for a worker, a worker's codec state, output waiting to be taken
// in order. Left alone each engine would hold threads times its job size,
// and a job's size depends on the data (a bzip2 block of runs decodes to
// 45 MB), so memory grew with --threads without limit. One budget per run,
// shared by all its engines, keeps the sum in bounds: before a job is
// queued its engine asks for a ticket of the job's worst case; the ticket
// is given back when the job is gone. A job that does not fit waits until
// its engine has taken back older jobs; when its engine has none out, it
// runs anyway, alone (see COrderedJobs::Reserve), so every archive can
// still be edited and the budget is exceeded by at most one job per engine.
// How many jobs run at once never changes a byte of the output.
//
// Tickets may be taken and given back on any thread.
class CMemoryBudget
{
public:
    // A share of the budget, given back when the ticket goes. Move only.
    class CTicket
    {
    public:
        CTicket() {}
        ~CTicket() { Release(); }
        CTicket(CTicket&& other) noexcept : owner(other.owner), bytes(other.bytes) { other.owner = nullptr; }
        CTicket& operator=(CTicket&& other) noexcept;
        CTicket(const CTicket&) = delete;
        CTicket& operator=(const CTicket&) = delete;

        uint64_t Bytes() const { return owner != nullptr ? bytes : 0; }
        void Release();  // gives the share back now; the ticket is empty afterwards

    private:
        friend class CMemoryBudget;
        CTicket(CMemoryBudget* owner, uint64_t bytes) : owner(owner), bytes(bytes) {}
        CMemoryBudget* owner = nullptr;
        uint64_t bytes = 0;
    };

    // --- construction
    // bytes: the budget; 0 is taken as 1 (every job then runs alone).
    explicit CMemoryBudget(uint64_t bytes) : total(bytes > 0 ? bytes : 1) {}
    CMemoryBudget(const CMemoryBudget&) = delete;
    CMemoryBudget& operator=(const CMemoryBudget&) = delete;
    // A quarter of the machine's physical memory; 256 MiB when it cannot be
    // found.
    static uint64_t DefaultBytes();
    // The most one decoder may allocate for what its data asks (an xz
    // dictionary, a zstd window), budget or not: half of the machine's
    // memory, at least 256 MiB, at most 2 GiB. A tiny hostile file could
    // otherwise ask for gigabytes; the largest dictionary xz writes
    // (1.5 GiB) and the 2 GiB window of `zstd --long=31` still fit on a
    // machine of 4 GiB or more.
    static uint64_t DecoderLimit();

    // --- tickets
    // True with ticket holding bytes when they fit beside the tickets out;
    // false, ticket untouched, when not.
    bool TryReserve(uint64_t bytes, CTicket& ticket);
    // A ticket for bytes whether or not they fit: the job that must run.
    CTicket Reserve(uint64_t bytes);

    // --- sizes
    uint64_t Bytes() const { return total; }
    uint64_t Held() const;   // held by the tickets out now
    uint64_t Free() const;   // what still fits: Bytes() - Held(), or 0
    uint64_t Peak() const;   // the most ever held at once
    // What a coder that runs threads of its own (liblzma's, libzstd's) may
    // plan with, for its whole life: half the budget, or less when less is
    // free, so that the engine at the other end of the run keeps room; at
    // least 1.
    uint64_t CoderShare() const;
    // threads, lowered while threads x perThread exceeds the budget; at least 1.
    int ThreadsWithin(int threads, uint64_t perThread) const;

private:
    void Give(uint64_t bytes);
    void TakeLocked(uint64_t bytes);

    const uint64_t total;
    mutable std::mutex lock;
    uint64_t held = 0;
    uint64_t peak = 0;
};
