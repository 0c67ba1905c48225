// CThread: base of an object that runs one piece of work on a thread of its own.
#pragma once

#include <cstddef>
#include <pthread.h>

// A derived class supplies ThreadFunc; Start runs it on a new thread and Wait
// (or the destructor) joins that thread. The destructor is not virtual: the
// objects are members held by value, never deleted through a CThread pointer.
//
// The base destructor runs after the derived part is gone, so a derived class
// whose ThreadFunc uses the derived object must be waited for before then (by
// its owner, or by Wait in its own destructor).
//
// A ThreadFunc that runs out of memory (std::bad_alloc) ends there and
// OutOfMemory says so; the process goes on. A thread whose end others wait
// for must catch it itself, where it can still tell them.
class CThread
{
public:
    // --- construction
    CThread();
    ~CThread();  // waits for a started thread
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // --- running
    // Starts ThreadFunc on a new thread; called at most once per object.
    // Reports nothing: a failure shows in StartResult and in Wait.
    void Start();
    // The same with a stack of stackSize bytes (more under sanitizers).
    void Start(size_t stackSize);
    enum : size_t { defaultStackSize = 32768 };
    // 0 when no thread belongs to the object (never started, or joined).
    // Otherwise waits until ThreadFunc has returned: 0 once joined (tid is
    // then 0, and a second Wait returns 0 at once); a system error number
    // when the thread could not be started (at once, every time) or joined.
    int Wait();
    // 0 when Start created the thread or was never called; else its errno.
    int StartResult() const { return startResult; }
    // After Wait: ThreadFunc ended by std::bad_alloc.
    bool OutOfMemory() const { return outOfMemory; }

protected:
    virtual void ThreadFunc() = 0;

private:
    static void* StartThread(void* object);  // the thread's entry routine
    void StartThread();

    pthread_t tid;    // the running thread; 0 when none
    int startResult;  // failure value of Start, for Wait to report
    bool outOfMemory;
};
