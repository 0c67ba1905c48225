// Mutex semaphore: recursive pthread mutex, or a named POSIX semaphore.
#pragma once

#include <pthread.h>
#include <semaphore.h>

class MutexSem
{
public:
    // Null name: an unnamed mutex that the owning thread may request
    // again. A name: the semaphore "/SEM32_" + name, created or, when it
    // exists, opened; it counts, so its owner must not request it twice.
    // Valid() tells whether the system object exists.
    explicit MutexSem(const char* name = nullptr);
    // Releases the requests still counted, then closes the semaphore (and
    // removes the name when this object created it).
    ~MutexSem();
    MutexSem(const MutexSem&) = delete;
    MutexSem& operator=(const MutexSem&) = delete;

    // Waits up to timeout ms (-1: no limit); 0, ETIMEDOUT, or another
    // errno value (EINVAL without a system object). Counts successes.
    unsigned long Request(unsigned long timeout);
    // Releases once when a request is still counted.
    void Release();
    // True while some thread holds the semaphore.
    bool IsOwned();
    bool Valid() const { return valid; }

private:
    bool valid;
    bool named;
    bool created;   // this object made the named semaphore
    pthread_mutex_t mutex;
    sem_t* sem;
    char semName[272];
    int requestCount;
};
