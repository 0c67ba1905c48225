// CThread: starting, joining, and destruction of running and idle threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

#include "Thread.h"

namespace {

// Records where and how ThreadFunc ran.
class CProbeThread : public CThread
{
public:
    ~CProbeThread() { (void)Wait(); }  // ThreadFunc uses the derived members

    std::atomic<int> runs{0};
    pthread_t ranOn{};
    size_t stackSize = 0;

protected:
    void ThreadFunc() override
    {
        ranOn = pthread_self();
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            (void)pthread_attr_getstacksize(&attr, &stackSize);
            (void)pthread_attr_destroy(&attr);
        }
        ++runs;
    }
};

// Works until the gate opens. Uses only state outside the object once it has
// announced that it runs, so that the base destructor alone can join it.
struct TGateState
{
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
    std::atomic<bool> finished{false};
};

class CGatedThread : public CThread
{
public:
    explicit CGatedThread(TGateState* state) : state(state) {}

protected:
    void ThreadFunc() override
    {
        TGateState* s = state;
        s->started = true;
        while (!s->open)
            std::this_thread::yield();
        s->finished = true;
    }

private:
    TGateState* state;
};

TEST(ThreadTest, NeverStartedThreadHasNothingToWaitFor)
{
    CProbeThread t;
    EXPECT_EQ(0, t.Wait());
    EXPECT_EQ(0, t.Wait());
    EXPECT_EQ(0, t.StartResult());
    EXPECT_EQ(0, t.runs);
}

TEST(ThreadTest, RunsThreadFuncOnceOnANewThreadWithItsOwnStack)
{
    CProbeThread t;
    t.Start();
    ASSERT_EQ(0, t.StartResult());
    EXPECT_EQ(0, t.Wait());
    EXPECT_EQ(1, t.runs);
    EXPECT_FALSE(pthread_equal(t.ranOn, pthread_self()));
    EXPECT_GE(t.stackSize, 32768u);
    // The thread has been joined: a second join would be undefined.
    EXPECT_EQ(0, t.Wait());
    EXPECT_EQ(1, t.runs);
}

TEST(ThreadTest, DestroyingARunningThreadWaitsUntilThreadFuncReturns)
{
    TGateState state;
    std::thread opener;
    {
        CGatedThread t(&state);
        t.Start();
        ASSERT_EQ(0, t.StartResult());
        while (!state.started)
            std::this_thread::yield();
        // Opens the gate only while the destructor below is (most likely)
        // already waiting.
        opener = std::thread([&state] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state.open = true;
        });
    }
    EXPECT_TRUE(state.finished);
    opener.join();
}

}  // namespace

namespace {

class CExhaustedThread : public CThread
{
public:
    ~CExhaustedThread() { (void)Wait(); }

protected:
    void ThreadFunc() override { throw std::bad_alloc(); }
};

// Running out of memory ends the thread, not the process.
TEST(ThreadTest, OutOfMemoryEndsOnlyTheThreadAndIsRecorded)
{
    CExhaustedThread thread;
    EXPECT_FALSE(thread.OutOfMemory());
    thread.Start();
    EXPECT_EQ(thread.Wait(), 0);
    EXPECT_TRUE(thread.OutOfMemory());
}

}  // namespace
