// MutexSem: the mutex semaphore over pthread mutexes and POSIX semaphores.
#include "MutexSem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>

static timespec Deadline(unsigned long ms)
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// A named semaphore may vanish between our failed create and our open, when
// its last user removes it; then creating it is tried again.
MutexSem::MutexSem(const char* name)
    : valid(false), named(name != nullptr), created(false), sem(SEM_FAILED), semName(), requestCount(0)
{
    if (!named) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        valid = pthread_mutex_init(&mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
        return;
    }
    int n = snprintf(semName, sizeof semName, "/SEM32_%s", name);
    if (n < 0 || n >= static_cast<int>(sizeof semName))
        return;
    for (;;) {
        sem = sem_open(semName, O_CREAT | O_EXCL, 0600, 1);
        if (sem != SEM_FAILED) {
            created = true;
            break;
        }
        if (errno != EEXIST)
            break;
        sem = sem_open(semName, 0);
        if (sem != SEM_FAILED || errno != ENOENT)
            break;
    }
    valid = sem != SEM_FAILED;
}

MutexSem::~MutexSem()
{
    while (requestCount > 0)
        Release();
    if (!valid)
        return;
    if (!named) {
        pthread_mutex_destroy(&mutex);
        return;
    }
    sem_close(sem);
    if (created)
        sem_unlink(semName);
}

unsigned long MutexSem::Request(unsigned long timeout)
{
    if (!valid)
        return EINVAL;
    bool forever = timeout == static_cast<unsigned long>(-1);
    int rc;
    if (!named) {
        if (forever) {
            rc = pthread_mutex_lock(&mutex);
        } else {
            timespec until = Deadline(timeout);
            rc = pthread_mutex_timedlock(&mutex, &until);
        }
    } else {
        timespec until = Deadline(forever ? 0 : timeout);
        do
            rc = (forever ? sem_wait(sem) : sem_timedwait(sem, &until)) == 0 ? 0 : errno;
        while (rc == EINTR);
    }
    if (rc == 0)
        requestCount++;
    return static_cast<unsigned long>(rc);
}

void MutexSem::Release()
{
    if (requestCount <= 0)
        return;
    requestCount--;
    if (named)
        sem_post(sem);
    else
        pthread_mutex_unlock(&mutex);
}

// A pthread mutex cannot be asked for its owner: trying to take it tells,
// and when this thread gets it, requestCount says whether it held it before.
bool MutexSem::IsOwned()
{
    if (!valid)
        return false;
    if (named) {
        int value = 0;
        sem_getvalue(sem, &value);
        return value <= 0;
    }
    if (pthread_mutex_trylock(&mutex) != 0)
        return true;
    bool heldBefore = requestCount > 0;
    pthread_mutex_unlock(&mutex);
    return heldBefore;
}
