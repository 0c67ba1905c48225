// CProcessHandle over pidfd_open(2), pidfd_send_signal(2) and waitid(P_PIDFD).
#include "ProcessHandle.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Called through syscall(2): the C library's header for them lacks C++
// linkage in some versions.
namespace {

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int SendSignal(int pidFd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0)); }

}  // namespace

int CProcessHandle::Open(pid_t pid)
{
    Close();
    fd = OpenPidFd(pid);
    return fd < 0 ? errno : 0;
}

void CProcessHandle::Close()
{
    if (fd >= 0)
        (void)close(fd);
    fd = -1;
}

// waitid fails with ECHILD when the owner of the child reaped it first; the
// process is gone either way.
void CProcessHandle::KillAndReap()
{
    if (fd < 0)
        return;
    (void)SendSignal(fd, SIGKILL);
    siginfo_t info;
    int rc;
    do
        rc = waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED);
    while (rc != 0 && errno == EINTR);
}
