// CStreamWriteFilterAsync: passes what is written on to `output` from a
// thread of its own, so that the writer and the stream below run at once.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "StreamWriteFilterBase.h"
#include "Thread.h"

// The archive operations read, decompress and filter on one side and
// compress on the other; with this filter between them the two halves run
// on two cores, as a shell pipeline of separate programs would.
//
// Write copies into a ring of buffers, by default 16 of 64 KiB: more than a
// bzip2 block (up to 900 kB), which the compressor takes in whole before it
// works on it, so the reading side can go on meanwhile; the writer thread passes each full
// buffer to `output` in order. A failure of `output` is kept and returned by
// the next Write or by Close (the data written since are dropped, as the
// operation ends anyway). Close hands over the last partial buffer, waits
// until the thread has written everything and ended, and does not close
// `output`; CloseAll then closes the chain below. Abort drops the queued
// buffers and the one being filled, and waits until the thread has ended
// (after the Write it may be in); AbortAll then abandons the chain below.
// Running out of memory in `output` on the thread is a failure of the
// thread like any other (errMemory).
class CStreamWriteFilterAsync : public CStreamWriteFilterBase
{
public:
    // --- construction
    explicit CStreamWriteFilterAsync(IStreamWrite* output, int bufferSize = 65536, int bufferCount = 16);
    ~CStreamWriteFilterAsync() override;  // Abort unless closed

    // --- writing
    bool Write(const void* data, int length) override;
    bool Close() override;
    void Abort() override;

private:
    class CWriterThread : public CThread
    {
    public:
        explicit CWriterThread(CStreamWriteFilterAsync* filter) : filter(filter) {}
        ~CWriterThread() { (void)Wait(); }

    protected:
        void ThreadFunc() override { filter->WriterThreadFunc(); }

    private:
        CStreamWriteFilterAsync* filter;
    };

    struct TBuffer
    {
        std::unique_ptr<char[]> data;
        int used = 0;
    };

    void WriterThreadFunc();
    bool Pass(const TBuffer& buffer, EStreamError& why);  // one buffer to output
    void Stop(bool drop);   // ends the thread, after writing the queue unless drop
    bool Submit();          // queue the buffer being filled; false once output failed
    bool TakeThreadError(); // copies a failure of the writer thread into error

    const int bufferSize;
    const int bufferCount;
    std::unique_ptr<TBuffer[]> buffers;
    int filling;   // the buffer Write fills; the writer's side only
    // Shared with the thread, under `lock`:
    int first;     // oldest queued buffer, the one the thread writes next
    int queued;    // buffers handed to the thread and not yet written
    bool closing;  // no more buffers will come
    bool failed;   // output failed on the thread; threadError says why
    bool closed;
    EStreamError threadError;
    std::mutex lock;
    std::condition_variable changed;
    CWriterThread writer;  // last: started once everything above exists
};
