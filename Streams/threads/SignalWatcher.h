// CSignalWatcher: the signals that end a run, taken on a thread of their own.
#pragma once

#include <csignal>

#include "Thread.h"

// What a signal makes of the process: the handler does what must be done
// before the process ends, and says how it ends.
class ISignalHandler
{
public:
    virtual ~ISignalHandler() {}
    // The exit status to end the process with at once, or -1 to go on.
    virtual int OnSignal(int signal) = 0;
};

// SIGINT, SIGTERM and SIGHUP (each unless the process was started with it
// ignored, as nohup does) are blocked in the constructing thread, which must
// be the only one, so that every thread started later has them blocked too;
// one thread of the watcher's own then takes them and hands each to the
// handler. Children started with CChildProcess begin with them unblocked.
// So no handler ever runs in the middle of other code, and it may lock,
// print and remove files like any code.
//
// The destructor stops and joins the thread and unblocks the signals; one
// that arrived meanwhile then takes its usual effect.
class CSignalWatcher : private CThread
{
public:
    // --- construction
    explicit CSignalWatcher(ISignalHandler& handler);
    ~CSignalWatcher();
    CSignalWatcher(const CSignalWatcher&) = delete;
    CSignalWatcher& operator=(const CSignalWatcher&) = delete;

    // 0 when the signals are watched; else the errno of the setup, and the
    // signals keep their usual effect.
    int Result() const { return result; }

private:
    void ThreadFunc() override;
    void Unblock();

    ISignalHandler& handler;
    sigset_t watched;
    sigset_t previousMask;
    int signalFd;  // signalfd for the watched set; -1 when none
    int stopFd;    // eventfd that the destructor raises
    int result;
};
