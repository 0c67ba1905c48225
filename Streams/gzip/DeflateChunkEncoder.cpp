// CDeflateChunkEncoder: deflate on every core, pigz's way.
//
// How the work is split. The uncompressed data of a part (Begin to End) is
// cut into chunks of a fixed 128 KiB, counted from the part's first byte, so
// where a chunk ends depends on the data alone and never on the thread
// count or on the sizes the caller adds in. Each chunk is one job on
// COrderedJobs. A job deflates its chunk as raw deflate data (no header) at
// the given level, with the 32 KiB that precede the chunk set as preset
// dictionary (deflateSetDictionary): the chunk's matches may reach back into
// the previous chunk, or into the window Begin gave, exactly as a single
// deflate stream's would, which keeps the ratio within a fraction of a
// percent of gzip's. The first chunk of a part starts with the pending bits
// Begin gave (deflatePrime). A chunk but the last ends with Z_SYNC_FLUSH: it
// closes the open deflate block and adds an empty stored block, so the
// chunk's output ends on a byte boundary with no final-block bit set, and
// the next chunk's blocks can simply follow it. The last chunk, the rest
// that End finds (possibly empty), ends with Z_FINISH when the part ends
// the stream, else with Z_SYNC_FLUSH too (left out when it is empty and a
// chunk before it already ended the part byte aligned). The concatenation
// of the pieces is one valid deflate stream, or a byte-aligned part of one.
// Each job computes the CRC-32 of its own chunk on its worker; they are
// joined with crc32_combine as the pieces go out.
//
// Who does what. Add copies the caller's data into the job being filled. A
// full job gets the next job ready (its dictionary is the last 32 KiB of the
// full chunk, copied, so that no two threads ever touch one buffer) and is
// submitted. The thread that calls Add or End also hands the output to the
// sink: after each submission it takes every job that is done, in order,
// without waiting (TakeNext(false)); it blocks (TakeNext(true)) only when 2
// x threads jobs are out, so that the work above the encoder goes on while
// the workers compress, and memory stays bounded by the thread count
// whatever the size of the data. Collected jobs are kept and reused,
// deflate state and buffers included (deflateReset), so there are at most 2
// x threads + 1 jobs: about 0.6 MB each (jobMemory). With a memory budget
// each job in flight holds jobMemory of it, fewer jobs are out when it is
// short, and no more workers start than it can keep busy.
//
// Errors. A deflate failure in a job, a job that ran out of memory or a
// sink that refused stops the encoder: the jobs still out are run and
// dropped, and every later call fails. Abort, and the destructor, drop
// what is out the same way. COrderedJobs joins every worker after the
// queue is empty.
#include "DeflateChunkEncoder.h"

#include <algorithm>
#include <cstring>

// One chunk: its input (dictionary, then data), its deflate state, and what
// the worker made of it.
class CDeflateChunkEncoder::CChunkJob : public COrderedJobs::CJob
{
public:
    explicit CChunkJob(int level) : input(new unsigned char[dictionarySize + chunkSize])
    {
        std::memset(&zStream, 0, sizeof zStream);
        // Window bits -15: raw deflate, 32 KiB window; the caller writes
        // any wrapper itself.
        initOk = deflateInit2(&zStream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~CChunkJob() override { (void)deflateEnd(&zStream); }  // Z_STREAM_ERROR after a failed init

    bool InitOk() const { return initOk; }

    // --- filling, on the writer's thread
    // Starts a new chunk that follows the data in dictionary (its last
    // dictionarySize bytes count).
    void Start(const unsigned char* dictionary, unsigned length)
    {
        if (length > dictionarySize) {
            dictionary += length - dictionarySize;
            length = dictionarySize;
        }
        dictionaryLength = length;
        if (length > 0)
            std::memcpy(input.get() + dictionarySize - length, dictionary, length);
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
    unsigned Fill(const unsigned char* data, size_t count)
    {
        unsigned take = static_cast<unsigned>(std::min<size_t>(count, chunkSize - used));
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
        if (primeCount > 0 && deflatePrime(&zStream, primeCount, static_cast<int>(primeValue)) != Z_OK)
            return false;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        // The bound is for Z_FINISH; a sync flush adds an empty stored
        // block, the primed bits at most a byte.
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
    int primeCount = 0;
    unsigned primeValue = 0;
    std::unique_ptr<unsigned char[]> input;  // dictionarySize bytes of dictionary room, then the chunk
};

// A job's input (dictionary and chunk), its output buffer (a chunk that
// does not compress, plus zlib's margin) and deflate's state at memLevel 8
// with a 32 KiB window (256 KiB and change).
const uint64_t CDeflateChunkEncoder::jobMemory =
    dictionarySize + chunkSize + (chunkSize + chunkSize / 1000 + 64) + 300 * 1024;

CDeflateChunkEncoder::CDeflateChunkEncoder(int level, int threads, CMemoryBudget* budget)
    : level(level),
      maxInFlight(2 * COrderedJobs::WorkersWithin(threads, budget, jobMemory)),
      crc(crc32(0, nullptr, 0)),
      size(0),
      filling(new CChunkJob(level)),
      jobs(COrderedJobs::WorkersWithin(threads, budget, jobMemory), budget)
{
    initOk = filling->InitOk();
    filling->Start(nullptr, 0);
}

CDeflateChunkEncoder::~CDeflateChunkEncoder()
{
    Abort();
}

bool CDeflateChunkEncoder::Begin(const unsigned char* window, unsigned windowLength, int pendingCount,
                                 unsigned pendingValue)
{
    if (failed || !initOk)
        return false;
    filling->Start(window, windowLength);
    filling->Prime(pendingCount, pendingValue);
    crc = crc32(0, nullptr, 0);
    size = 0;
    submittedInPart = false;
    return true;
}

bool CDeflateChunkEncoder::Add(const unsigned char* data, size_t length, const TSink& sink)
{
    if (failed || !initOk)
        return false;
    while (length > 0) {
        unsigned taken = filling->Fill(data, length);
        data += taken;
        length -= taken;
        if (filling->Full() && !Submit(false, sink))
            return false;
    }
    return true;
}

bool CDeflateChunkEncoder::End(bool last, const TSink& sink)
{
    if (failed || !initOk)
        return false;
    if (last || !submittedInPart || filling->used > 0)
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

// Hands the chunk being filled to the workers; the next chunk is started
// with its tail as dictionary (a chunk that ends a part is not full: Begin
// gives the next one its window). Then passes on what is done, waiting only
// while maxInFlight jobs are out.
bool CDeflateChunkEncoder::Submit(bool last, const TSink& sink)
{
    std::unique_ptr<CChunkJob> full = std::move(filling);
    filling = SpareJob();
    if (!filling) {
        filling = std::move(full);
        failed = true;
        return false;
    }
    if (full->Full())
        filling->Start(full->Tail(), dictionarySize);
    else
        filling->Start(nullptr, 0);
    if (last)
        full->SetLast();
    CMemoryBudget::CTicket memory;
    while (!jobs.Reserve(jobMemory, memory))
        (void)Collect(true, &sink);
    jobs.Submit(std::move(full), std::move(memory));
    submittedInPart = true;
    while (jobs.Outstanding() >= maxInFlight)
        (void)Collect(true, &sink);
    while (Collect(false, &sink)) {
    }
    return !failed;
}

// A job to fill: a collected one, or a new one while fewer than
// maxInFlight + 1 exist. Null when zlib cannot set up a new one.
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
