// CStreamWriteFilterGzipParallel: gzip compression on every core, pigz's way.
//
// How the work is split. The uncompressed data is cut into chunks of a
// fixed 128 KiB, counted from the first byte written, so where a chunk ends
// depends on the data alone and never on the thread count or on the sizes
// the caller writes in. Each chunk is one job on COrderedJobs. A job deflates
// its chunk as raw deflate data (no header) at the given level, with the 32
// KiB that precede the chunk set as preset dictionary (deflateSetDictionary):
// the chunk's matches may reach back into the previous chunk exactly as a
// single deflate stream's would, which keeps the ratio within a fraction of
// a percent of gzip's. A chunk but the last ends with Z_SYNC_FLUSH: it closes
// the open deflate block and adds an empty stored block, so the chunk's
// output ends on a byte boundary with no final-block bit set, and the next
// chunk's blocks can simply follow it. The last chunk, the rest that Close
// finds (possibly empty), ends with Z_FINISH, which sets the final-block bit.
// The concatenation of the pieces is one valid deflate stream.
//
// The member. The filter writes one 10-byte gzip header (as zlib writes it:
// no name, no time, OS Unix), the pieces in chunk order, and the trailer:
// the CRC-32 of all the data and its size modulo 2^32. Each job computes the
// CRC-32 of its own chunk on its worker; the writer joins them with
// crc32_combine as the pieces go out. One member, so every gzip reader,
// including those that stop after the first member, reads all the data.
//
// Who does what. Write copies the caller's data into the job being filled.
// A full job gets the next job ready (its dictionary is the last 32 KiB of
// the full chunk, copied, so that no two threads ever touch one buffer) and
// is submitted. The thread that calls Write or Close also writes the output:
// after each submission it takes every job that is done, in order, without
// waiting (TakeNext(false)), and writes its piece; it blocks (TakeNext(true))
// only when 2 x threads jobs are out, so that reading and filtering above
// the filter go on while the workers compress, and memory stays bounded by
// the thread count whatever the size of the data. Collected jobs are kept
// and reused, deflate state and buffers included (deflateReset), so there
// are at most 2 x threads + 1 jobs: about 0.6 MB each (jobMemory). With a
// memory budget each job in flight holds jobMemory of it, fewer jobs are
// out when it is short, and no more workers start than it can keep busy.
//
// Errors. A deflate failure in a job is "Compression error"; a failure of
// output is output's own record. Either stops all writing: the jobs still
// out are run and dropped, and every later Write fails. Close finishes the
// member or reports the error. Abort, and the destructor of a filter not
// closed, drop the member unfinished: the jobs out are run and dropped, no
// trailer is written. COrderedJobs joins every worker after the queue is
// empty.
#include "StreamWriteFilterGzipParallel.h"

#include <algorithm>
#include <cstring>

// One chunk: its input (dictionary, then data), its deflate state, and what
// the worker made of it.
class CStreamWriteFilterGzipParallel::CChunkJob : public COrderedJobs::CJob
{
public:
    explicit CChunkJob(int level) : input(new unsigned char[dictionarySize + chunkSize])
    {
        std::memset(&zStream, 0, sizeof zStream);
        // Window bits -15: raw deflate, 32 KiB window; the filter writes the
        // gzip header and trailer itself.
        initOk = deflateInit2(&zStream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~CChunkJob() override { (void)deflateEnd(&zStream); }  // Z_STREAM_ERROR after a failed init

    bool InitOk() const { return initOk; }

    // --- filling, on the writer's thread
    // Starts a new chunk that follows the data in dictionary.
    void Start(const unsigned char* dictionary, unsigned length)
    {
        dictionaryLength = length;
        if (length > 0)
            std::memcpy(input.get() + dictionarySize - length, dictionary, length);
        used = 0;
        last = false;
    }
    unsigned Fill(const unsigned char* data, unsigned count)
    {
        unsigned take = std::min(count, static_cast<unsigned>(chunkSize) - used);
        std::memcpy(Data() + used, data, take);
        used += take;
        return take;
    }
    bool Full() const { return used == chunkSize; }
    void SetLast() { last = true; }
    const unsigned char* Tail() const { return Data() + used - dictionarySize; }  // only when full

    // --- the work, on a worker
    void Run() override
    {
        ok = Deflate();
        crc = crc32(0, Data(), used);
    }

    // --- results
    bool ok = false;
    uLong crc = 0;
    unsigned used = 0;  // bytes of data in the chunk
    std::unique_ptr<unsigned char[]> output;
    unsigned outputRoom = 0;
    unsigned produced = 0;

private:
    unsigned char* Data() const { return input.get() + dictionarySize; }

    // Deflates the chunk into output, which grows when deflate fills it.
    // Z_SYNC_FLUSH is complete when deflate returns with room left;
    // Z_FINISH when it returns Z_STREAM_END.
    bool Deflate()
    {
        produced = 0;
        if (deflateReset(&zStream) != Z_OK)
            return false;
        if (dictionaryLength > 0 &&
            deflateSetDictionary(&zStream, input.get() + dictionarySize - dictionaryLength, dictionaryLength) != Z_OK)
            return false;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        // The bound is for Z_FINISH; a sync flush adds an empty stored block.
        Reserve(static_cast<unsigned>(deflateBound(&zStream, used)) + 16);
        zStream.next_in = Data();
        zStream.avail_in = used;
        for (;;) {
            zStream.next_out = output.get() + produced;
            zStream.avail_out = outputRoom - produced;
            int status = deflate(&zStream, flush);
            produced = outputRoom - zStream.avail_out;
            if (status == Z_STREAM_ERROR)
                return false;
            if (last ? status == Z_STREAM_END : zStream.avail_out > 0)
                return zStream.avail_in == 0;
            if (zStream.avail_out > 0)
                return false;  // no progress although there was room
            Reserve(outputRoom * 2);
        }
    }

    void Reserve(unsigned room)
    {
        if (room <= outputRoom)
            return;
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[room]);
        if (produced > 0)
            std::memcpy(bigger.get(), output.get(), produced);
        output = std::move(bigger);
        outputRoom = room;
    }

    z_stream zStream;
    bool initOk;
    bool last = false;
    unsigned dictionaryLength = 0;
    std::unique_ptr<unsigned char[]> input;  // dictionarySize bytes of dictionary room, then the chunk
};

namespace {
// zlib's own gzip header: deflate, no flags, no time, the level hint in the
// extra flags (2 slowest, 4 fastest), OS 3 (Unix).
void MakeGzipHeader(unsigned char header[10], int level)
{
    const unsigned char fixed[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    std::memcpy(header, fixed, sizeof fixed);
    if (level == Z_DEFAULT_COMPRESSION)
        level = 6;
    header[8] = level == 9 ? 2 : (level < 2 ? 4 : 0);
}

void PutLittleEndian32(unsigned char* out, unsigned long value)
{
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}
}  // namespace

// A job's input (dictionary and chunk), its output buffer (a chunk that
// does not compress, plus zlib's margin) and deflate's state at memLevel 8
// with a 32 KiB window (256 KiB and change).
const uint64_t CStreamWriteFilterGzipParallel::jobMemory =
    dictionarySize + chunkSize + (chunkSize + chunkSize / 1000 + 64) + 300 * 1024;

CStreamWriteFilterGzipParallel::CStreamWriteFilterGzipParallel(IStreamWrite* out, int level, int threads,
                                                               CMemoryBudget* budget)
    : level(level),
      maxInFlight(2 * COrderedJobs::WorkersWithin(threads, budget, jobMemory)),
      crc(crc32(0, nullptr, 0)),
      size(0),
      headerWritten(false),
      initFailed(false),
      failed(false),
      closed(false),
      jobs(COrderedJobs::WorkersWithin(threads, budget, jobMemory), budget)
{
    SetOutput(out);
    filling.reset(new CChunkJob(level));
    initFailed = !filling->InitOk();
    filling->Start(nullptr, 0);
}

CStreamWriteFilterGzipParallel::~CStreamWriteFilterGzipParallel()
{
    Abort();  // after Close this does nothing
}

bool CStreamWriteFilterGzipParallel::Write(const void* data, int count)
{
    if (failed)
        return false;
    if (closed) {
        error = CompressionError(0);  // the member is complete: nothing may follow
        return false;
    }
    if (initFailed)
        return true;  // Close reports it
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned left = count > 0 ? static_cast<unsigned>(count) : 0;
    while (left > 0) {
        unsigned taken = filling->Fill(in, left);
        in += taken;
        left -= taken;
        if (filling->Full() && !Submit(false))
            return false;
    }
    return true;
}

bool CStreamWriteFilterGzipParallel::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (initFailed) {
        error = CompressionError(0);
        failed = true;
        return false;
    }
    if (!failed)
        (void)Submit(true);  // a failure shows in failed
    while (Collect(true)) {
    }
    if (!failed)
        WriteTrailer();
    return !failed;
}

// Jobs are taken back through TakeNext as always, so that the queue's own
// accounting stays as it is on every other path.
void CStreamWriteFilterGzipParallel::Abort()
{
    if (!BeginAbort(closed, failed))
        return;
    while (Collect(true)) {
    }
}

// Hands the chunk being filled to the workers; unless it is the last, the
// next chunk is started with its tail as dictionary. Then writes what is
// done, waiting only while maxInFlight jobs are out.
bool CStreamWriteFilterGzipParallel::Submit(bool last)
{
    std::unique_ptr<CChunkJob> full = std::move(filling);
    if (last) {
        full->SetLast();
    } else {
        filling = SpareJob();
        if (!filling) {
            error = CompressionError(0);
            failed = true;
            return false;
        }
        filling->Start(full->Tail(), dictionarySize);
    }
    CMemoryBudget::CTicket memory;
    while (!jobs.Reserve(jobMemory, memory))
        (void)Collect(true);
    jobs.Submit(std::move(full), std::move(memory));
    while (jobs.Outstanding() >= maxInFlight)
        (void)Collect(true);
    while (Collect(false)) {
    }
    return !failed;
}

// A job to fill: a collected one, or a new one while fewer than
// maxInFlight + 1 exist. Null when zlib cannot set up a new one.
std::unique_ptr<CStreamWriteFilterGzipParallel::CChunkJob> CStreamWriteFilterGzipParallel::SpareJob()
{
    if (spare.empty()) {
        std::unique_ptr<CChunkJob> job(new CChunkJob(level));
        return job->InitOk() ? std::move(job) : nullptr;
    }
    std::unique_ptr<CChunkJob> job = std::move(spare.back());
    spare.pop_back();
    return job;
}

// Takes the oldest job once it is done, writes its piece unless writing has
// failed, and keeps it for reuse. False when no job was taken.
bool CStreamWriteFilterGzipParallel::Collect(bool wait)
{
    std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(wait);
    if (!done)
        return false;
    std::unique_ptr<CChunkJob> job(static_cast<CChunkJob*>(done.release()));
    if (!failed)
        WriteResult(*job);
    job->ReleaseMemory();
    spare.push_back(std::move(job));
    return true;
}

void CStreamWriteFilterGzipParallel::WriteResult(const CChunkJob& job)
{
    if (job.OutOfMemory() || !job.ok) {  // ok is stale after running out of memory
        error = job.OutOfMemory() ? EStreamError::OutOfMemory() : CompressionError(0);
        failed = true;
        return;
    }
    if (!headerWritten) {
        unsigned char header[10];
        MakeGzipHeader(header, level);
        headerWritten = true;
        if (!WriteOut(header, sizeof header))
            return;
    }
    if (!WriteOut(job.output.get(), job.produced))
        return;
    crc = crc32_combine(crc, job.crc, static_cast<z_off_t>(job.used));
    size += job.used;
}

void CStreamWriteFilterGzipParallel::WriteTrailer()
{
    unsigned char trailer[8];
    PutLittleEndian32(trailer, crc);
    PutLittleEndian32(trailer + 4, static_cast<unsigned long>(size & 0xFFFFFFFFu));
    (void)WriteOut(trailer, sizeof trailer);  // a failure shows in failed
}

// Passes data to output in pieces of at most encodeBufferSize bytes, as the
// other compressing filters do. A failure of output is kept in error.
bool CStreamWriteFilterGzipParallel::WriteOut(const void* data, unsigned length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        unsigned piece = std::min(length, static_cast<unsigned>(encodeBufferSize));
        if (!output->Write(p, static_cast<int>(piece))) {
            error = output->GetWriteError();
            failed = true;
            return false;
        }
        p += piece;
        length -= piece;
    }
    return true;
}
