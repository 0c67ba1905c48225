// CProcessHandle: a hold on one child process that can end it safely from any thread.
#pragma once

#include <sys/types.h>

// A process id may be reused as soon as the child has been reaped, so a
// kill by id could hit a stranger. The handle refers to the process itself
// (a pidfd): once that has ended, Kill reaches nobody.
class CProcessHandle
{
public:
    // --- construction
    CProcessHandle() : fd(-1) {}
    ~CProcessHandle() { Close(); }
    CProcessHandle(const CProcessHandle&) = delete;
    CProcessHandle& operator=(const CProcessHandle&) = delete;

    // Takes hold of the child pid, which must not have been reaped yet; 0 or
    // errno.
    int Open(pid_t pid);
    void Close();
    bool IsOpen() const { return fd >= 0; }

    // --- ending the process
    // Sends SIGKILL and waits until the process has ended, reaping it unless
    // another thread does. Nothing happens when it has ended already.
    void KillAndReap();

private:
    int fd;  // the pidfd; -1 when none is held
};
