// CSignalWatcher over pthread_sigmask, signalfd and an eventfd: the thread
// sleeps in poll until a signal comes or the destructor asks it to stop, so
// that stopping costs no wait (sigwait could only be woken by a signal).
#include "SignalWatcher.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The set watched: the three signals, less those ignored at the start.
void WatchedSignals(sigset_t& set)
{
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaddset(&set, sig);
    }
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        (void)close(fd);
    fd = -1;
}

}  // namespace

CSignalWatcher::CSignalWatcher(ISignalHandler& handler) : handler(handler), signalFd(-1), stopFd(-1), result(0)
{
    WatchedSignals(watched);
    result = pthread_sigmask(SIG_BLOCK, &watched, &previousMask);
    if (result != 0)
        return;
    signalFd = signalfd(-1, &watched, SFD_CLOEXEC);
    stopFd = eventfd(0, EFD_CLOEXEC);
    if (signalFd < 0 || stopFd < 0)
        result = errno;
    if (result == 0) {
        Start();
        result = StartResult();
    }
    if (result != 0)
        Unblock();
}

CSignalWatcher::~CSignalWatcher()
{
    if (result == 0) {
        uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
        (void)Wait();
        Unblock();
    }
    CloseFd(signalFd);
    CloseFd(stopFd);
}

void CSignalWatcher::Unblock()
{
    (void)pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void CSignalWatcher::ThreadFunc()
{
    for (;;) {
        struct pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        struct signalfd_siginfo info;
        if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        int status = handler.OnSignal(static_cast<int>(info.ssi_signo));
        if (status >= 0)
            _exit(status);
    }
}
