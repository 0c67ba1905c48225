// CProgressMeter: the status line's text during a pass, from a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Estring.h"
#include "StatusLine.h"
#include "Thread.h"

// Watches the count of archive bytes read and, once the pass has run for a
// second, shows on the status line how far it is: bytes and percent of the
// archive, the rate, and the time left. On a terminal the line changes four
// times a second; a plain line comes once a second. The copy loop is never
// slowed: it only adds to the count.
class CProgressMeter final : private CThread
{
public:
    // --- construction
    // done: bytes of the archive read so far; total: its size, or -1 when
    // unknown (a pipe): then only bytes and rate are shown. packed: bytes
    // an update's tar has handed over so far, shown once there are any
    // (null: none), since the archive is then read and would seem to stand
    // still at its end.
    CProgressMeter(CStatusLine& line, const std::atomic<long long>& done, long long total,
                   const std::atomic<long long>* packed = nullptr);
    ~CProgressMeter();  // Stop
    CProgressMeter(const CProgressMeter&) = delete;
    CProgressMeter& operator=(const CProgressMeter&) = delete;

    // --- running
    void Start();  // nothing when the status line is off
    void Stop();   // joins the thread and erases the line; again: nothing

    // The line for done of total bytes after seconds.
    // The line for done of total bytes after seconds, and packed bytes
    // from tar when there are any.
    static Estring Describe(long long done, long long total, double seconds, long long packed = 0);

private:
    using TClock = std::chrono::steady_clock;

    void ThreadFunc() override;

    CStatusLine& line;
    const std::atomic<long long>& done;
    const long long total;
    const std::atomic<long long>* packed;  // not owned; may be null
    TClock::time_point start;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool running = false;
};
