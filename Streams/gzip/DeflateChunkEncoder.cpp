// CDeflateChunkEncoder: deflate on every core, with libdeflate.
//
// How the work is split. The uncompressed data of a part (Begin to End) is
// cut into chunks of a fixed 1 MiB, counted from the part's first byte, so
// where a chunk ends depends on the data alone and never on the thread
// count or on the sizes the caller adds in. Each chunk is one job on
// COrderedJobs. A job compresses its chunk on its own, with libdeflate's
// whole-buffer compressor (libdeflate_deflate_compress), as a complete raw
// deflate stream: no dictionary, so a chunk's matches never reach into the
// chunk before it, nor into the window Begin gives (it is not used). That
// costs little at 1 MiB (bench/README.md has the sizes against zlib's one
// stream), and libdeflate, which sees the whole chunk at once, makes up
// for it by choosing its blocks better than zlib's streaming deflate.
//
// How the chunks join. libdeflate ends every stream with a final block.
// A chunk that is not the part's last is opened (CDeflateSeam): its last
// block's final bit is cleared and an empty stored block that is not final
// follows, which ends the chunk's output on a byte boundary, as zlib's
// Z_SYNC_FLUSH would. The next chunk's blocks then simply follow. The last
// chunk, the rest that End finds (possibly empty: libdeflate then makes an
// empty final block), keeps its final bit when the part ends the stream;
// when it does not, it is opened too, and left out when it is empty (the
// output is already byte aligned after a block that is not final).
//
// Pending bits. In a spliced stream a part may start in the middle of a
// byte: Begin gives the 0-7 bits of a copied block's end still pending.
// The part's first job writes them first, followed by an empty stored
// block that is not final (3 header bits 000, zero bits to the byte
// boundary, LEN 0000, NLEN FFFF), so its chunk starts byte aligned. A part
// that is empty and does not end the stream is that prefix alone.
//
// The concatenation of the pieces is one valid deflate stream, or a
// byte-aligned part of one. Each job computes the CRC-32 of its own chunk
// on its worker; they are joined with crc32_combine as the pieces go out.
//
// Who does what. Add copies the caller's data into the job being filled,
// which is submitted when full. The thread that calls Add or End also
// hands the output to the sink: after each submission it takes every job
// that is done, in order, without waiting (TakeNext(false)); it blocks
// (TakeNext(true)) only when 2 x threads jobs are out, so that the work
// above the encoder goes on while the workers compress, and memory stays
// bounded by the thread count whatever the size of the data. Collected jobs
// are kept and reused, compressor and buffers included, so there are at
// most 2 x threads + 1 jobs: about 3 MB each, 11 MB at libdeflate's
// level 10 (JobMemory). With a memory budget each job in flight holds
// JobMemory of it, fewer jobs are out when it is short, and no more
// workers start than it can keep busy.
//
// Errors. A compression failure in a job (a chunk that will not compress
// within the bound, or whose stream the seam cannot open), a job that ran
// out of memory or a sink that refused stops the encoder: the jobs still
// out are run and dropped, and every later call fails. Abort, and the
// destructor, drop what is out the same way. COrderedJobs joins every
// worker after the queue is empty.
#include "DeflateChunkEncoder.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>

#include "Crc32.h"
#include "DeflateSeam.h"
#include "LibdeflateOwners.h"

namespace {

// The most the pending bits and the empty stored block after them take.
const unsigned prefixRoom = 6;

// Writes count (0..7) bits of value, then an empty stored block that is
// not final, to out; returns the bytes written. With up to 5 bits pending
// the 3 header bits fit in their byte; with 6 or 7 they run into the next.
unsigned PendingThenStored(unsigned char* out, int count, unsigned value)
{
    unsigned n = 0;
    out[n++] = static_cast<unsigned char>(value & ((1u << count) - 1));
    if (count + 3 > 8)
        out[n++] = 0;
    const unsigned char stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out + n, stored, sizeof stored);
    return n + sizeof stored;
}

}  // namespace

// One chunk: its input, its compressor, the seam that opens its stream,
// and what the worker made of it.
class CDeflateChunkEncoder::CChunkJob : public COrderedJobs::CJob
{
public:
    explicit CChunkJob(int level)
        : compressor(libdeflate_alloc_compressor(level)), input(new unsigned char[chunkSize])
    {
        if (compressor) {
            outputRoom = prefixRoom + libdeflate_deflate_compress_bound(compressor.get(), chunkSize) + CDeflateSeam::room;
            output.reset(new unsigned char[outputRoom]);
        }
    }

    bool InitOk() const { return compressor && seam.Ok(); }

    // --- filling, on the writer's thread
    void Start()
    {
        used = 0;
        last = false;
        primeCount = 0;
        primeValue = 0;
    }
    // The chunk's output starts with count (0..7) bits of value.
    void Prime(int count, unsigned value)
    {
        primeCount = count;
        primeValue = value;
    }
    size_t Fill(const unsigned char* data, size_t count)
    {
        size_t take = std::min<size_t>(count, chunkSize - used);
        std::memcpy(input.get() + used, data, take);
        used += take;
        return take;
    }
    bool Full() const { return used == chunkSize; }
    bool Primed() const { return primeCount > 0; }
    void SetLast() { last = true; }

    // --- the work, on a worker
    void Run() override
    {
        ok = Compress();
        crc = Crc32(0, input.get(), used);
    }

    // --- results
    bool ok = false;
    uLong crc = 0;
    size_t used = 0;  // bytes of data in the chunk
    std::unique_ptr<unsigned char[]> output;
    size_t produced = 0;

private:
    // The prefix of pending bits, then the chunk as a complete stream,
    // opened for the next chunk unless it ends the deflate stream. A chunk
    // that is empty and not last needs no stream.
    bool Compress()
    {
        produced = primeCount > 0 ? PendingThenStored(output.get(), primeCount, primeValue) : 0;
        if (used == 0 && !last)
            return true;
        unsigned char* stream = output.get() + produced;
        size_t length = libdeflate_deflate_compress(compressor.get(), input.get(), used, stream,
                                                    outputRoom - produced - CDeflateSeam::room);
        if (length == 0)
            return false;  // did not fit the bound: libdeflate's promise broken
        if (!last && !seam.Open(stream, length, input.get(), used))
            return false;
        produced += length;
        return true;
    }

    TLibdeflateCompressor compressor;
    CDeflateSeam seam;
    bool last = false;
    int primeCount = 0;
    unsigned primeValue = 0;
    std::unique_ptr<unsigned char[]> input;  // chunkSize bytes
    size_t outputRoom = 0;
};

// gzip's level N is given the lowest libdeflate level whose 1 MiB chunks
// come to no more than zlib's one stream at N on both bench corpora (a tar
// of /usr/include, 123 MB, and a mixed tar of 106 MB; bench/README.md),
// but for the default, 6: libdeflate's 8 would be needed there, and it is
// slower than zlib's 6, so 6 is given libdeflate's 7, which comes to 0.09%
// more than zlib on /usr/include and 0.84% less on the mixed tar. 8 and 9
// need libdeflate's 10 (its 9 is 0.2-0.3% larger than zlib on
// /usr/include), which is about three times slower and holds 8.6 MB.
int CDeflateChunkEncoder::LibdeflateLevel(int level)
{
    static const int libdeflateLevels[] = {-1, 1, 2, 3, 4, 6, 7, 8, 10, 10};
    return level >= 1 && level <= 9 ? libdeflateLevels[level] : -1;
}

// A job's input, its output (the bound of a chunk that does not compress,
// with the prefix and the seam's room), its seam, and libdeflate's
// compressor, measured with libdeflate_set_memory_allocator (libdeflate
// 1.14): 6 KB at level 0, 198 KB at 1, 653 KB at 2-9, 8.6 MB at 10-12.
uint64_t CDeflateChunkEncoder::JobMemory(int libdeflateLevel)
{
    const uint64_t compressor = libdeflateLevel <= 0 ? 8 * 1024
                                : libdeflateLevel == 1 ? 200 * 1024
                                : libdeflateLevel <= 9 ? 660 * 1024
                                                       : 8800 * 1024;
    const uint64_t output = chunkSize + chunkSize / 64 + 1024;
    return chunkSize + output + CDeflateSeam::memory + compressor;
}

CDeflateChunkEncoder::CDeflateChunkEncoder(int level, int threads, CMemoryBudget* budget)
    : level(LibdeflateLevel(level)),
      jobMemory(JobMemory(this->level)),
      maxInFlight(2 * COrderedJobs::WorkersWithin(threads, budget, jobMemory)),
      crc(crc32(0, nullptr, 0)),
      size(0),
      filling(new CChunkJob(this->level)),
      jobs(COrderedJobs::WorkersWithin(threads, budget, jobMemory), budget)
{
    initOk = this->level >= 0 && filling->InitOk();
    filling->Start();
}

CDeflateChunkEncoder::~CDeflateChunkEncoder()
{
    Abort();
}

// The window is not used: chunks are compressed on their own.
bool CDeflateChunkEncoder::Begin(const unsigned char*, unsigned, int pendingCount, unsigned pendingValue)
{
    if (failed || !initOk)
        return false;
    filling->Start();
    filling->Prime(pendingCount, pendingValue);
    crc = crc32(0, nullptr, 0);
    size = 0;
    return true;
}

bool CDeflateChunkEncoder::Add(const unsigned char* data, size_t length, const TSink& sink)
{
    if (failed || !initOk)
        return false;
    while (length > 0) {
        size_t taken = filling->Fill(data, length);
        data += taken;
        length -= taken;
        if (filling->Full() && !Submit(false, sink))
            return false;
    }
    return true;
}

// A part that does not end the stream and has nothing left to write (no
// data, no pending bits) submits nothing: the output stands byte aligned
// after a block that is not final.
bool CDeflateChunkEncoder::End(bool last, const TSink& sink)
{
    if (failed || !initOk)
        return false;
    if (last || filling->used > 0 || filling->Primed())
        (void)Submit(last, sink);  // a failure shows in failed
    while (Collect(true, &sink)) {
    }
    return !failed;
}

// Jobs are taken back through TakeNext as always, so that the queue's own
// accounting stays as it is on every other path.
void CDeflateChunkEncoder::Abort()
{
    failed = true;
    while (Collect(true, nullptr)) {
    }
}

// Hands the chunk being filled to the workers and starts the next. Then
// passes on what is done, waiting only while maxInFlight jobs are out.
bool CDeflateChunkEncoder::Submit(bool last, const TSink& sink)
{
    std::unique_ptr<CChunkJob> full = std::move(filling);
    filling = SpareJob();
    if (!filling) {
        filling = std::move(full);
        failed = true;
        return false;
    }
    filling->Start();
    if (last)
        full->SetLast();
    CMemoryBudget::CTicket memory;
    while (!jobs.Reserve(jobMemory, memory))
        (void)Collect(true, &sink);
    jobs.Submit(std::move(full), std::move(memory));
    while (jobs.Outstanding() >= maxInFlight)
        (void)Collect(true, &sink);
    while (Collect(false, &sink)) {
    }
    return !failed;
}

// A job to fill: a collected one, or a new one while fewer than
// maxInFlight + 1 exist. Null when libdeflate or the seam cannot set up a new
// one.
std::unique_ptr<CDeflateChunkEncoder::CChunkJob> CDeflateChunkEncoder::SpareJob()
{
    if (spare.empty()) {
        std::unique_ptr<CChunkJob> job(new CChunkJob(level));
        return job->InitOk() ? std::move(job) : nullptr;
    }
    std::unique_ptr<CChunkJob> job = std::move(spare.back());
    spare.pop_back();
    return job;
}

// Takes the oldest job once it is done, passes its piece to sink unless the
// encoder has failed (or sink is null: dropped), and keeps it for reuse.
// False when no job was taken.
bool CDeflateChunkEncoder::Collect(bool wait, const TSink* sink)
{
    std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(wait);
    if (!done)
        return false;
    std::unique_ptr<CChunkJob> job(static_cast<CChunkJob*>(done.release()));
    if (!failed && sink != nullptr) {
        if (job->OutOfMemory()) {  // ok is stale then
            outOfMemory = true;
            failed = true;
        } else if (!job->ok || !(*sink)(job->output.get(), job->produced)) {
            failed = true;
        } else {
            crc = crc32_combine(crc, job->crc, static_cast<z_off_t>(job->used));
            size += job->used;
        }
    }
    job->ReleaseMemory();
    spare.push_back(std::move(job));
    return true;
}
