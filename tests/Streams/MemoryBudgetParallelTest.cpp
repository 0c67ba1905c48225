// The memory budget: tickets, how it bounds the jobs in flight of
// COrderedJobs and of every parallel engine, and that the bytes stay the same.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <random>
#include <thread>

#include "MemoryBudget.h"
#include "OrderedJobs.h"
#include "SpliceMap.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamTestUtil.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterZstd.h"

using namespace streamtest;

namespace {

TEST(MemoryBudgetThreads, TicketsAreGivenBackWhenTheyGo)
{
    CMemoryBudget budget(1000);
    CMemoryBudget::CTicket a;
    EXPECT_TRUE(budget.TryReserve(600, a));
    CMemoryBudget::CTicket b;
    EXPECT_FALSE(budget.TryReserve(500, b));  // 1100 would not fit
    EXPECT_EQ(b.Bytes(), 0u);
    CMemoryBudget::CTicket moved = std::move(a);
    EXPECT_EQ(a.Bytes(), 0u);
    EXPECT_EQ(budget.Held(), 600u);
    {
        CMemoryBudget::CTicket forced = budget.Reserve(700);  // the job that must run
        EXPECT_EQ(budget.Held(), 1300u);
        EXPECT_EQ(budget.Free(), 0u);
    }
    moved.Release();
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_EQ(budget.Peak(), 1300u);
    EXPECT_EQ(budget.ThreadsWithin(4096, 300), 3);
    EXPECT_EQ(budget.ThreadsWithin(2, 300), 2);
    EXPECT_EQ(budget.ThreadsWithin(8, 5000), 1);
    EXPECT_EQ(budget.CoderShare(), 500u);
}

// Counts the reserved bytes of the jobs that are running at the same time.
class CCountingJob : public COrderedJobs::CJob
{
public:
    CCountingJob(int index, uint64_t bytes, std::atomic<uint64_t>& live, std::atomic<uint64_t>& maxLive)
        : index(index), bytes(bytes), live(live), maxLive(maxLive)
    {
    }
    void Run() override
    {
        uint64_t now = live += bytes;
        uint64_t seen = maxLive.load();
        while (now > seen && !maxLive.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + index % 5 * 100));
        live -= bytes;
    }
    int index;
    uint64_t bytes;
    std::atomic<uint64_t>& live;
    std::atomic<uint64_t>& maxLive;
};

// The callers' loop: take jobs back until the next one's memory fits. A job
// larger than the whole budget still runs, alone.
TEST(OrderedJobsBudget, ReservedBytesNeverExceedTheBudget)
{
    const uint64_t sizes[] = {100, 300, 250, 700, 50, 1500, 400, 400, 400, 90};
    for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        CMemoryBudget budget(1000);
        std::atomic<uint64_t> live{0}, maxLive{0};
        int next = 0;
        uint64_t heldBeyond = 0;
        {
            COrderedJobs jobs(threads, &budget);
            auto takeOne = [&] {
                std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(true);
                ASSERT_NE(done, nullptr);
                EXPECT_EQ(static_cast<CCountingJob*>(done.get())->index, next++);
            };
            for (int i = 0; i < 60; i++) {
                uint64_t bytes = sizes[i % 10];
                CMemoryBudget::CTicket ticket;
                while (!jobs.Reserve(bytes, ticket))
                    takeOne();
                if (budget.Held() > budget.Bytes())
                    heldBeyond = std::max(heldBeyond, budget.Held());
                jobs.Submit(std::make_unique<CCountingJob>(i, bytes, live, maxLive), std::move(ticket));
            }
            while (jobs.Outstanding() > 0)
                takeOne();
        }
        EXPECT_EQ(next, 60);
        EXPECT_EQ(budget.Held(), 0u);
        EXPECT_EQ(heldBeyond, 1500u);  // only the oversized job, and only alone
        EXPECT_LE(maxLive.load(), 1500u);
        EXPECT_LE(budget.Peak(), 1500u);
    }
}

// --- the engines

std::string TestData()
{
    std::mt19937 rng(7);
    std::string data;
    for (int i = 0; i < 40; i++) {
        size_t words = 2000 + rng() % 4000;
        for (size_t w = 0; w < words; w++)
            data += "alpha beta gamma delta "[rng() % 20];
        data.append(i % 9 == 0 ? 700000 : 3000, static_cast<char>('a' + i % 3));  // runs: blocks that grow
    }
    return data;
}

std::string WriteAll(IStreamWriteFilter& filter, const std::string& data)
{
    for (size_t at = 0; at < data.size(); at += 50000) {
        size_t n = std::min<size_t>(50000, data.size() - at);
        EXPECT_TRUE(filter.Write(data.data() + at, static_cast<int>(n)));
    }
    EXPECT_TRUE(filter.Close());
    return "";
}

struct TEngine
{
    const char* name;
    // The engine's output for the given input, threads and budget.
    std::function<std::string(const std::string&, int, CMemoryBudget*)> run;
    bool jobsOfItsOwn;  // COrderedJobs: a tight budget keeps one job out
};

template <class TWriter, class... TArgs>
std::string Written(const std::string& data, TArgs... args)
{
    CRecordingWrite out;
    {
        TWriter filter(&out, args...);
        WriteAll(filter, data);
    }
    return out.data;
}

template <class TReader, class... TArgs>
std::string ReadBack(const std::string& compressed, TArgs... args)
{
    CScriptedRead in(compressed, 70000);
    TReader filter(&in, args...);
    TReadResult r = ReadAll(filter, 65536);
    EXPECT_FALSE(r.error.Failed()) << r.error.message.str();
    return r.data;
}

std::string BZip2Of(const std::string& data)
{
    return Written<CStreamWriteFilterBZip2Parallel>(data, 1, 2);
}

std::string XzBlocksOf(const std::string& data)
{
    return Written<CStreamWriteFilterXz>(data, 1, 2, uint64_t(256 << 10));
}

const TEngine engines[] = {
    {"gzip writer",
     [](const std::string& d, int t, CMemoryBudget* b) { return Written<CStreamWriteFilterGzipParallel>(d, 6, t, b); },
     true},
    {"bzip2 writer",
     [](const std::string& d, int t, CMemoryBudget* b) { return Written<CStreamWriteFilterBZip2Parallel>(d, 1, t, b); },
     true},
    {"bzip2 reader",
     [](const std::string& d, int t, CMemoryBudget* b) {
         return ReadBack<CStreamReadFilterBZip2Parallel>(BZip2Of(d), t, b);
     },
     true},
    {"bzip2 reader reporting blocks",
     [](const std::string& d, int t, CMemoryBudget* b) {
         CSpliceMap map;
         return ReadBack<CStreamReadFilterBZip2Parallel>(BZip2Of(d), t, b, static_cast<ISpliceMap*>(&map));
     },
     true},
    {"xz block reader",
     [](const std::string& d, int t, CMemoryBudget* b) {
         return ReadBack<CStreamReadFilterXzBlocks>(XzBlocksOf(d), static_cast<ISpliceMap*>(nullptr), t, b);
     },
     true},
    {"xz reader",
     [](const std::string& d, int t, CMemoryBudget* b) { return ReadBack<CStreamReadFilterXz>(XzBlocksOf(d), t, b); },
     false},
    {"xz writer",
     [](const std::string& d, int t, CMemoryBudget* b) {
         return Written<CStreamWriteFilterXz>(d, 1, t, uint64_t(256 << 10), b);
     },
     false},
    {"zstd writer",
     [](const std::string& d, int t, CMemoryBudget* b) {
         return Written<CStreamWriteFilterZstd>(d, 3, t, uint64_t(1 << 20), b);
     },
     false},
};

// Every engine gives the same bytes for any budget and thread count, gives
// back all it took, and with jobs of its own keeps to the budget: with one
// byte every job runs alone (solo: the largest job), and with room for two
// such jobs no more than that is ever out.
TEST(MemoryBudgetParallel, EnginesKeepWithinTheBudgetAndTheBytesStay)
{
    const std::string data = TestData();
    for (const TEngine& e : engines) {
        SCOPED_TRACE(e.name);
        const std::string reference = e.run(data, 1, nullptr);
        ASSERT_FALSE(reference.empty());
        CMemoryBudget tiny(1);
        EXPECT_TRUE(e.run(data, 8, &tiny) == reference);
        EXPECT_EQ(tiny.Held(), 0u);
        const uint64_t solo = tiny.Peak();
        EXPECT_GT(solo, 0u);
        CMemoryBudget roomy(1ULL << 40);
        EXPECT_TRUE(e.run(data, 8, &roomy) == reference);
        EXPECT_EQ(roomy.Held(), 0u);
        if (!e.jobsOfItsOwn)
            continue;
        CMemoryBudget two(2 * solo);
        EXPECT_TRUE(e.run(data, 8, &two) == reference);
        EXPECT_EQ(two.Held(), 0u);
        EXPECT_LE(two.Peak(), 2 * solo);
    }
}

// liblzma's encoder runs no more threads than its share of the budget holds.
TEST(MemoryBudgetParallel, XzEncoderThreadsFitTheBudget)
{
    CRecordingWrite out;
    CMemoryBudget roomy(1ULL << 40);
    CStreamWriteFilterXz wide(&out, 6, 8, 1 << 20, &roomy);
    EXPECT_EQ(wide.Threads(), 8);
    const uint64_t eight = roomy.Held();
    CMemoryBudget tight(eight / 2);  // a quarter of that is the coder's share
    CStreamWriteFilterXz narrow(&out, 6, 8, 1 << 20, &tight);
    EXPECT_LE(narrow.Threads(), 2);
    EXPECT_LE(tight.Held(), std::max<uint64_t>(tight.CoderShare(), eight / 8 + 1));
}

}  // namespace
