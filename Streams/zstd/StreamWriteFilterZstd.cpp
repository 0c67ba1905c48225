// CStreamWriteFilterZstd: zstd compression over libzstd, in frames of a
// fixed size, on libzstd's own worker threads.
//
// The data is cut into frames of 32 MiB of uncompressed data, counted from
// the first byte, so the cuts depend on the data alone. Frames are
// independent: a later edit of the archive can copy the compressed frames
// before the first change as they are. Each frame starts with an empty
// window, which costs little against one frame for the whole data: on a
// 117 MiB tar of /usr/include at level 3, 32 MiB frames made 14 583 026
// bytes against 14 522 329 for one frame (0.42 %; 64 MiB frames 0.03 %,
// 8 MiB frames 2.0 %). 32 MiB keeps the loss small and the part of an
// archive that an edit must compress anew short.
//
// Within a frame libzstd's multi-threaded mode (ZSTD_c_nbWorkers) cuts the
// data into jobs and compresses them on its workers. Its output depends on
// the parameters and not on the number of workers as long as there is at
// least one; with none it would take another, single-threaded path whose
// bytes differ. So one thread still means one worker, and the bytes are the
// same for any thread count. libzstd's memory grows with the workers, not
// with the data: each holds a compressor and the input and output of a job
// (WorkerMemory). With a memory budget the workers are as many as the
// budget's share for a coder holds, and that much of it is held until the
// filter is destroyed.
//
// Independent frames have one drawback: output cut right after a frame is
// a valid zstd file, and zstd -t would take a failed edit's partial output
// for a whole one. So the last bytes of what libzstd made (at a frame's
// end: its checksum) are held back until more follows, or Close; Abort
// drops them, and the cut always shows.
#define ZSTD_STATIC_LINKING_ONLY  // the memory estimates
#include "StreamWriteFilterZstd.h"

#include <algorithm>

#include "StreamWriteBase.h"

// libzstd sizes its jobs from the window: 4 windows, at least 1 MiB, never
// more than a frame here; a worker holds one job's input, a second for the
// next, and the compressed output.
uint64_t CStreamWriteFilterZstd::WorkerMemory(int level, uint64_t frameSize)
{
    ZSTD_compressionParameters parameters = ZSTD_getCParams(level, 0, 0);
    uint64_t job = 1ULL << std::max(20u, parameters.windowLog + 2);
    job = std::min(job, frameSize);
    return ZSTD_estimateCStreamSize(level) + 2 * job + ZSTD_compressBound(static_cast<size_t>(job));
}

class CStreamWriteFilterZstd::CHoldBack : public CStreamWriteBase
{
public:
    explicit CHoldBack(IStreamWrite* output) : output(output) {}

    // Everything but the last holdBytes of the bytes so far reaches output.
    bool Write(const void* data, int length) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        held.insert(held.end(), bytes, bytes + length);
        if (held.size() <= holdBytes)
            return true;
        size_t pass = held.size() - holdBytes;
        bool ok = Pass(held.data(), pass);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(pass));
        return ok;
    }
    // The held bytes too: the output is complete.
    bool Close() override
    {
        bool ok = Pass(held.data(), held.size());
        held.clear();
        return ok;
    }
    void Abort() override { held.clear(); }

private:
    enum : size_t { holdBytes = 4 };  // a frame's content checksum

    // In pieces of at most encodeBufferSize bytes, as DriveEncoder writes.
    bool Pass(const unsigned char* data, size_t length)
    {
        for (size_t at = 0; at < length; at += encodeBufferSize) {
            int piece = static_cast<int>(std::min<size_t>(length - at, encodeBufferSize));
            if (!output->Write(data + at, piece)) {
                error = output->GetWriteError();
                return false;
            }
        }
        return true;
    }

    IStreamWrite* output;  // not owned
    std::vector<unsigned char> held;
};

CStreamWriteFilterZstd::CStreamWriteFilterZstd(IStreamWrite* out, int level, int threads, uint64_t frameSize,
                                               CMemoryBudget* budget)
    : encoder(ZSTD_createCCtx()),
      tail(new CHoldBack(out)),
      frameSize(frameSize > 0 ? frameSize : defaultFrameSize),
      inFrame(0),
      anyFrame(false),
      initResult(0),
      failed(false),
      closed(false)
{
    SetOutput(out);
    if (!encoder) {
        initResult = static_cast<size_t>(-ZSTD_error_memory_allocation);
        return;
    }
    int workers = std::max(threads, 1);
    if (budget != nullptr) {
        const uint64_t perWorker = WorkerMemory(level, this->frameSize);
        const uint64_t fit = budget->CoderShare() / perWorker;
        workers = static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(workers)));
        memory = budget->Reserve(perWorker * static_cast<uint64_t>(workers));
    }
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_nbWorkers, workers},
    };
    for (const auto& parameter : parameters) {
        size_t result = ZSTD_CCtx_setParameter(encoder.get(), parameter.first, parameter.second);
        if (ZSTD_isError(result)) {
            initResult = result;
            return;
        }
    }
}

CStreamWriteFilterZstd::~CStreamWriteFilterZstd()
{
    Abort();  // after Close this does nothing
}

bool CStreamWriteFilterZstd::Fail(size_t result)
{
    error = CompressionError(static_cast<int>(ZSTD_getErrorCode(result)));
    failed = true;
    return false;
}

// One libzstd call. Continuing: done once all of in is taken. Ending a
// frame: done once libzstd reports nothing left to flush.
EEncodeStep CStreamWriteFilterZstd::Step(ZSTD_inBuffer& in, ZSTD_EndDirective mode, char* out, unsigned room,
                                         unsigned& produced)
{
    ZSTD_outBuffer buffer{out, room, 0};
    size_t result = ZSTD_compressStream2(encoder.get(), &buffer, &in, mode);
    produced = static_cast<unsigned>(buffer.pos);
    if (ZSTD_isError(result)) {
        (void)Fail(result);
        return EEncodeStep::failed;
    }
    bool done = mode == ZSTD_e_end ? result == 0 : in.pos == in.size;
    return done ? EEncodeStep::done : EEncodeStep::more;
}

bool CStreamWriteFilterZstd::Compress(ZSTD_inBuffer& in, ZSTD_EndDirective mode)
{
    bool ok = DriveEncoder(*tail, error, [&](char* out, unsigned room, unsigned& produced) {
        return Step(in, mode, out, room, produced);
    });
    failed = !ok;
    return ok;
}

// Once the set-up has failed the data is dropped: Close reports it.
bool CStreamWriteFilterZstd::Write(const void* data, int count)
{
    if (failed)
        return false;
    if (closed) {
        error = CompressionError(0);  // the frames are complete: nothing may follow
        return false;
    }
    if (initResult != 0)
        return true;
    const char* p = static_cast<const char*>(data);
    uint64_t left = count > 0 ? static_cast<uint64_t>(count) : 0;
    while (left > 0) {
        uint64_t take = std::min(left, frameSize - inFrame);
        ZSTD_inBuffer in{p, static_cast<size_t>(take), 0};
        if (!Compress(in, ZSTD_e_continue))
            return false;
        p += take;
        left -= take;
        inFrame += take;
        if (inFrame == frameSize) {
            ZSTD_inBuffer none{nullptr, 0, 0};
            if (!Compress(none, ZSTD_e_end))
                return false;
            inFrame = 0;
            anyFrame = true;
        }
    }
    return true;
}

bool CStreamWriteFilterZstd::EndFrame()
{
    if (failed)
        return false;
    if (closed) {
        error = CompressionError(0);
        return false;
    }
    if (initResult != 0)
        return Fail(initResult);
    return EndAndPass(false);
}

// Ends the open frame (or, with empty, one with no data when none is
// open) and passes everything held back on.
bool CStreamWriteFilterZstd::EndAndPass(bool empty)
{
    if (inFrame > 0 || empty) {
        ZSTD_inBuffer none{nullptr, 0, 0};
        if (!Compress(none, ZSTD_e_end))
            return false;
        inFrame = 0;
        anyFrame = true;
    }
    if (!tail->Close()) {
        error = tail->GetWriteError();
        failed = true;
        return false;
    }
    return true;
}

// Ends the open frame; with no data at all, writes one empty frame, so that
// the output is a valid zstd file.
bool CStreamWriteFilterZstd::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (failed)
        return false;
    if (initResult != 0)
        return Fail(initResult);
    return EndAndPass(!anyFrame);
}

void CStreamWriteFilterZstd::Abort()
{
    if (!BeginAbort(closed, failed))
        return;
    encoder.reset();
    tail->Abort();
}
