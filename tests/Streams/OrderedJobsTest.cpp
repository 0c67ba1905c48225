// COrderedJobs: results come back in submission order whatever the workers do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "OrderedJobs.h"

namespace {

// Sleeps for a time that falls as the index grows, so that later jobs tend
// to finish first; records its index.
class CSleepyJob : public COrderedJobs::CJob
{
public:
    CSleepyJob(int index, std::atomic<int>& runs) : index(index), runs(runs) {}
    void Run() override
    {
        std::this_thread::sleep_for(std::chrono::microseconds((20 - index % 20) * 100));
        result = index * 3;
        ++runs;
    }
    int index;
    int result = -1;
    std::atomic<int>& runs;
};

class OrderedJobsTest : public ::testing::TestWithParam<int>
{
};

TEST_P(OrderedJobsTest, ResultsComeBackInSubmissionOrder)
{
    std::atomic<int> runs{0};
    COrderedJobs jobs(GetParam());
    ASSERT_EQ(jobs.StartError(), 0);
    int next = 0;
    for (int i = 0; i < 60; i++) {
        jobs.Submit(std::unique_ptr<COrderedJobs::CJob>(new CSleepyJob(i, runs)));
        // Keep at most four out, as the codecs do, and take what is ready.
        while (jobs.Outstanding() > 4 || (i % 7 == 0 && jobs.Outstanding() > 0)) {
            std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(true);
            auto* job = static_cast<CSleepyJob*>(done.get());
            ASSERT_EQ(job->index, next);
            EXPECT_EQ(job->result, next * 3);
            next++;
        }
    }
    while (std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(true)) {
        EXPECT_EQ(static_cast<CSleepyJob*>(done.get())->index, next);
        next++;
    }
    EXPECT_EQ(next, 60);
    EXPECT_EQ(runs.load(), 60);
    EXPECT_EQ(jobs.TakeNext(true), nullptr);
}

// Every third job runs out of memory: it comes back in its place, marked,
// and the workers go on with the others.
TEST_P(OrderedJobsTest, OutOfMemoryInAJobIsRecordedOnIt)
{
    class CAllocatingJob : public COrderedJobs::CJob
    {
    public:
        explicit CAllocatingJob(int index) : index(index) {}
        void Run() override
        {
            if (index % 3 == 1)
                throw std::bad_alloc();
            done = true;
        }
        int index;
        bool done = false;
    };
    COrderedJobs jobs(GetParam());
    for (int i = 0; i < 12; i++)
        jobs.Submit(std::unique_ptr<COrderedJobs::CJob>(new CAllocatingJob(i)));
    for (int i = 0; i < 12; i++) {
        std::unique_ptr<COrderedJobs::CJob> taken = jobs.TakeNext(true);
        ASSERT_NE(taken, nullptr);
        auto* job = static_cast<CAllocatingJob*>(taken.get());
        EXPECT_EQ(job->index, i);
        EXPECT_EQ(job->OutOfMemory(), i % 3 == 1);
        EXPECT_EQ(job->done, i % 3 != 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, OrderedJobsTest, ::testing::Values(1, 2, 8));

TEST(OrderedJobs, DestructorRunsEveryQueuedJobBeforeJoining)
{
    std::atomic<int> runs{0};
    {
        COrderedJobs jobs(2);
        for (int i = 0; i < 10; i++)
            jobs.Submit(std::unique_ptr<COrderedJobs::CJob>(new CSleepyJob(i, runs)));
    }
    EXPECT_EQ(runs.load(), 10);
}

TEST(OrderedJobs, TakeNextWithoutWaitingReturnsNullUntilTheOldestIsDone)
{
    std::atomic<int> runs{0};
    COrderedJobs jobs(1);
    EXPECT_EQ(jobs.TakeNext(false), nullptr);  // nothing outstanding
    jobs.Submit(std::unique_ptr<COrderedJobs::CJob>(new CSleepyJob(0, runs)));
    std::unique_ptr<COrderedJobs::CJob> job;
    while (!(job = jobs.TakeNext(false)))
        std::this_thread::yield();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(jobs.Outstanding(), 0);
}

}  // namespace
