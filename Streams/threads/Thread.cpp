// CThread over POSIX threads, with a small explicit stack per thread.
#include "Thread.h"

#include <climits>
#include <cstddef>
#include <new>

namespace {

// The copy threads keep a 4096-byte buffer on a stack of 32 KiB. Sanitizers
// put their own frames and redzones on the same stack and need far more.
#if defined(ZOTAR_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const size_t sanitizerStackSize = 1024 * 1024;
#else
const size_t sanitizerStackSize = 0;
#endif

size_t StackSize(size_t wanted)
{
    // PTHREAD_STACK_MIN is no longer a constant in newer C libraries.
    size_t minimum = PTHREAD_STACK_MIN;
    if (wanted < sanitizerStackSize)
        wanted = sanitizerStackSize;
    return wanted > minimum ? wanted : minimum;
}

}  // namespace

CThread::CThread() : tid(0), startResult(0), outOfMemory(false) {}

CThread::~CThread() { (void)Wait(); }

void CThread::Start() { Start(defaultStackSize); }

void CThread::Start(size_t stackSize)
{
    pthread_attr_t attr;
    int result = pthread_attr_init(&attr);
    if (result == 0) {
        result = pthread_attr_setstacksize(&attr, StackSize(stackSize));
        if (result == 0)
            result = pthread_create(&tid, &attr, &CThread::StartThread, this);
        (void)pthread_attr_destroy(&attr);
    }
    if (result != 0) {
        tid = 0;
        startResult = result;
    }
}

int CThread::Wait()
{
    if (startResult != 0)
        return startResult;
    if (tid == 0)
        return 0;
    int result = pthread_join(tid, nullptr);
    if (result == 0)
        tid = 0;
    return result;
}

void* CThread::StartThread(void* object)
{
    static_cast<CThread*>(object)->StartThread();
    return nullptr;
}

void CThread::StartThread()
{
    try {
        ThreadFunc();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
}
