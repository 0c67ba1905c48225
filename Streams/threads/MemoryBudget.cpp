// CMemoryBudget: a counter of bytes under a lock, and its tickets.
#include "MemoryBudget.h"

#include <algorithm>

#include <unistd.h>

// Counts the bytes reserved against a fixed total, under one mutex. TryReserve and Reserve add to
// the count through TakeLocked and hand out a ticket; releasing, overwriting or destroying that
// ticket subtracts the same bytes through Give. The total never changes, so it is read without the
// lock.
CMemoryBudget::CTicket& CMemoryBudget::CTicket::operator=(CTicket&& other) noexcept
{
    // Without this test, a self-move would give the share back and leave the ticket empty.
    if (this != &other) {
        Release();
        owner = other.owner;
        bytes = other.bytes;
        other.owner = nullptr;
    }
    return *this;
}

void CMemoryBudget::CTicket::Release()
{
    if (owner != nullptr)
        owner->Give(bytes);
    owner = nullptr;
    bytes = 0;
}

uint64_t CMemoryBudget::DefaultBytes()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 256ULL << 20;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

uint64_t CMemoryBudget::DecoderLimit()
{
    const uint64_t ceiling = 2ULL << 30;
    const uint64_t floor = 256ULL << 20;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return ceiling;
    uint64_t half = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
    return std::clamp(half, floor, ceiling);
}

bool CMemoryBudget::TryReserve(uint64_t bytes, CTicket& ticket)
{
    std::lock_guard<std::mutex> guard(lock);
    // Reserve can push held past total; capping it keeps the unsigned subtraction from wrapping.
    // With total 100 and held 130, nothing is left.
    if (bytes > total - std::min(held, total))
        return false;
    TakeLocked(bytes);
    ticket = CTicket(this, bytes);
    return true;
}

CMemoryBudget::CTicket CMemoryBudget::Reserve(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    TakeLocked(bytes);
    return CTicket(this, bytes);
}

// The caller holds the lock already; taking it again here would deadlock.
void CMemoryBudget::TakeLocked(uint64_t bytes)
{
    held += bytes;
    if (held > peak)
        peak = held;
}

void CMemoryBudget::Give(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    held -= bytes;
}

uint64_t CMemoryBudget::Held() const
{
    std::lock_guard<std::mutex> guard(lock);
    return held;
}

uint64_t CMemoryBudget::Free() const
{
    std::lock_guard<std::mutex> guard(lock);
    return held < total ? total - held : 0;
}

uint64_t CMemoryBudget::Peak() const
{
    std::lock_guard<std::mutex> guard(lock);
    return peak;
}

uint64_t CMemoryBudget::CoderShare() const
{
    // Free takes the lock itself. With total 1000 and held 700, the share is min(300, 500) = 300.
    return std::max<uint64_t>(std::min(Free(), total / 2), 1);
}

int CMemoryBudget::ThreadsWithin(int threads, uint64_t perThread) const
{
    if (threads < 1 || perThread == 0)
        return threads < 1 ? 1 : threads;
    // Measured against the whole budget, not what is free: total 1000 at 300 per thread allows 3.
    uint64_t fit = total / perThread;
    if (fit < 1)
        return 1;
    return fit < static_cast<uint64_t>(threads) ? static_cast<int>(fit) : threads;
}
