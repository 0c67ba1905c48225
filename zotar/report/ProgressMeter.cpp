// CProgressMeter: a thread that wakes four times a second to describe the pass.
#include "ProgressMeter.h"

namespace {

const std::chrono::milliseconds tick(250);
const std::chrono::seconds quietStart(1);  // a short pass shows nothing
const int ticksPerPlainLine = 4;

// One decimal of the largest binary unit that keeps the number below 1024.
Estring Bytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        unit++;
    }
    return unit == 0 ? esprintf("%.0f %s", bytes, units[unit]) : esprintf("%.1f %s", bytes, units[unit]);
}

Estring Duration(long long seconds)
{
    if (seconds >= 3600)
        return esprintf("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return esprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

}  // namespace

CProgressMeter::CProgressMeter(CStatusLine& line, const std::atomic<long long>& done, long long total,
                               const std::atomic<long long>* packed)
    : line(line), done(done), total(total), packed(packed)
{
}

CProgressMeter::~CProgressMeter() { Stop(); }

void CProgressMeter::Start()
{
    if (line.Mode() == CStatusLine::modeOff)
        return;
    start = TClock::now();
    running = true;
    CThread::Start();
}

void CProgressMeter::Stop()
{
    if (!running)
        return;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    (void)Wait();
    running = false;
    line.Clear();
}

Estring CProgressMeter::Describe(long long done, long long total, double seconds, long long packed)
{
    double rate = seconds > 0 ? done / seconds : 0;
    const Estring fromTar = packed > 0 ? "; tar: " + Bytes(static_cast<double>(packed)) : Estring();
    // A pipe's length is not known ahead: no share, no time left.
    if (total < 0)
        return "zotar: " + Bytes(static_cast<double>(done)) + ", " + Bytes(rate) + "/s" + fromTar;
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    Estring text = "zotar: " + Bytes(static_cast<double>(done)) + " of " + Bytes(static_cast<double>(total)) +
                   esprintf(" (%d%%), ", percent) + Bytes(rate) + "/s";
    if (rate > 0 && done < total)
        text += ", " + Duration(static_cast<long long>((total - done) / rate + 0.5)) + " left";
    return text + fromTar;
}

// The rate is that of the reading: once the archive has been read (an
// update's tar may still run) it no longer falls.
void CProgressMeter::ThreadFunc()
{
    std::unique_lock<std::mutex> hold(lock);
    long long lastDone = 0;
    std::chrono::duration<double> reading(0);
    for (int ticks = 1;; ticks++) {
        if (wake.wait_until(hold, start + ticks * tick, [this] { return stopping; }))
            return;
        TClock::duration elapsed = TClock::now() - start;
        long long now = done.load(std::memory_order_relaxed);
        if (now != lastDone) {
            lastDone = now;
            reading = elapsed;
        }
        if (elapsed < quietStart)
            continue;
        if (line.Mode() == CStatusLine::modePlain && ticks % ticksPerPlainLine != 0)
            continue;
        const long long fromTar = packed != nullptr ? packed->load(std::memory_order_relaxed) : 0;
        line.Show(Describe(now, total, reading.count(), fromTar));
    }
}
