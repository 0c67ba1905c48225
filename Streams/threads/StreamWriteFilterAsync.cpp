// CStreamWriteFilterAsync: a ring of buffers between the writer and a thread
// that passes them on.
#include "StreamWriteFilterAsync.h"

#include <cstring>
#include <new>

namespace {
// The thread runs the compressors, whose Write keeps a 16 KiB buffer on the
// stack and whose libraries need some room of their own.
const size_t writerStackSize = 256 * 1024;
}

CStreamWriteFilterAsync::CStreamWriteFilterAsync(IStreamWrite* out, int bufferSize, int bufferCount)
    : bufferSize(bufferSize),
      bufferCount(bufferCount),
      buffers(new TBuffer[bufferCount]),
      filling(0),
      first(0),
      queued(0),
      closing(false),
      failed(false),
      closed(false),
      writer(this)
{
    SetOutput(out);
    for (int i = 0; i < bufferCount; i++)
        buffers[i].data.reset(new char[bufferSize]);
    writer.Start(writerStackSize);
    if (writer.StartResult() != 0) {
        // Without a thread nothing would ever be written: fail at once.
        failed = true;
        threadError = EStreamError::FromOS(writer.StartResult());
    }
}

CStreamWriteFilterAsync::~CStreamWriteFilterAsync()
{
    Abort();  // after Close this does nothing
}

bool CStreamWriteFilterAsync::TakeThreadError()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!failed)
        return false;
    error = threadError;
    return true;
}

// Hands the buffer being filled to the thread and moves on to the next one,
// waiting while all of them are queued.
bool CStreamWriteFilterAsync::Submit()
{
    filling = (filling + 1) % bufferCount;
    std::unique_lock<std::mutex> guard(lock);
    queued++;
    changed.notify_all();
    changed.wait(guard, [this] { return queued < bufferCount || failed; });
    if (failed) {
        error = threadError;
        return false;
    }
    return true;
}

bool CStreamWriteFilterAsync::Write(const void* data, int length)
{
    if (TakeThreadError())
        return false;
    const char* in = static_cast<const char*>(data);
    while (length > 0) {
        TBuffer& current = buffers[filling];
        int take = bufferSize - current.used;
        if (take > length)
            take = length;
        memcpy(current.data.get() + current.used, in, static_cast<size_t>(take));
        current.used += take;
        in += take;
        length -= take;
        if (current.used == bufferSize && !Submit())
            return false;
    }
    return true;
}

bool CStreamWriteFilterAsync::Close()
{
    if (!closed)
        Stop(false);
    return !TakeThreadError();
}

// The thread drops what is queued as it does after a failure of output.
void CStreamWriteFilterAsync::Abort()
{
    if (!closed)
        Stop(true);
}

void CStreamWriteFilterAsync::Stop(bool drop)
{
    closed = true;
    if (writer.StartResult() != 0)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (drop) {
            if (!failed)
                threadError = EStreamError::Abandoned();
            failed = true;
        } else if (buffers[filling].used > 0) {
            queued++;
        }
        closing = true;
        changed.notify_all();
    }
    (void)writer.Wait();
}

void CStreamWriteFilterAsync::WriterThreadFunc()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return queued > 0 || closing; });
        if (queued == 0)
            return;  // closing, and everything written
        TBuffer& next = buffers[first];
        bool skip = failed;
        guard.unlock();
        EStreamError why;
        bool ok = skip || Pass(next, why);
        guard.lock();
        if (!ok) {
            failed = true;
            threadError = why;
        }
        next.used = 0;
        first = (first + 1) % bufferCount;
        queued--;
        changed.notify_all();
    }
}

bool CStreamWriteFilterAsync::Pass(const TBuffer& buffer, EStreamError& why)
{
    try {
        if (output->Write(buffer.data.get(), buffer.used))
            return true;
        why = output->GetWriteError();
    } catch (const std::bad_alloc&) {
        why = EStreamError::OutOfMemory();
    }
    return false;
}
