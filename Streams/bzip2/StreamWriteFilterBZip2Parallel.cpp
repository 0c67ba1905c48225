// CStreamWriteFilterBZip2Parallel: bzip2 compression of independent blocks on several threads, joined into one stream.
//
// How the work is split
//   bzip2 compresses each block on its own: a block depends on no byte
//   outside it, and the stream only adds a header before the blocks and a
//   trailer after them. So the input is cut where bzip2 itself would end a
//   block (CBZip2BlockCutter follows libbz2's run-length step and block-full
//   rule byte by byte as the data is written), each piece is compressed by
//   its own libbz2 stream on a COrderedJobs worker, and the blocks are taken
//   out of those private streams and joined into one. The cut points depend
//   on the data alone, and every piece becomes the very block bzip2 at the
//   same level makes of it, so the output is the same for any thread count,
//   and is byte for byte what `bzip2 -LEVEL` writes.
//
// How the bits are joined
//   A private stream of one block is "BZh" + digit (32 bits), the block from
//   its magic 0x314159265359 on, then the end-of-stream magic 0x177245385090,
//   the stream CRC and 0..7 zero bits of padding. The block is taken as the
//   bits from bit 32 up to the end magic. Where that magic starts follows
//   from the end: it is 80 + padding bits before the end of the data, and
//   the magic cannot match itself shifted by 1..7 bits, so only one padding
//   fits; the check that the 32 bits after it equal the block's CRC (a one-
//   block stream's CRC is the block CRC) confirms it. The joined stream is
//   one header, the blocks appended bit after bit by CBZip2BitWriter (a block
//   starts wherever the one before it ended, at any bit of a byte), one end
//   magic, the combined CRC and zero bits up to a byte. Both the block's
//   place in its private stream and the joined stream's frame are
//   CBZip2Layout's; the compressing and locating is CLibBZip2BlockEncoder's.
//
// The CRC rule
//   The stream CRC is built from the block CRCs in block order:
//   combined = ((combined << 1) | (combined >> 31)) ^ blockCRC, starting at 0;
//   each block's CRC is read from the 32 bits after its magic.
//
// Threads and memory
//   The writing thread cuts the data and submits each block; it writes
//   finished blocks as they come back in order, waiting for one only when
//   2 x threads blocks are in flight or their input exceeds a byte budget
//   (long runs let one block hold up to 51 x its size of input). So reading
//   the input and compressing overlap, and memory stays bounded. With a
//   memory budget each block in flight holds its worst case of it
//   (JobMemory: its input, libbz2's arrays and the compressed stream), and
//   fewer blocks are out when it is short.
//
// Abandoning
//   Abort (and the destructor of a filter not closed) takes back the blocks
//   in flight without writing them; the header, if no block went out yet,
//   and the end magic and CRC are never written.
#include "StreamWriteFilterBZip2Parallel.h"

#include <algorithm>

#include "BZip2Layout.h"
#include "LibBZip2BlockEncoder.h"
#include "StreamWriteFilterEncode.h"

// One block: its input, compressed as a stream of its own by the job's
// encoder, which finds the block in it. Run touches only these members.
//
// Job objects are used again for later blocks (the writing thread keeps the
// ones it has taken back), and with them their encoders, which keep the
// memory libbz2 asks for between blocks.
class CStreamWriteFilterBZip2Parallel::CBlockJob : public COrderedJobs::CJob
{
public:
    explicit CBlockJob(int level) : level(level) {}
    CBlockJob(const CBlockJob&) = delete;
    CBlockJob& operator=(const CBlockJob&) = delete;

    // Takes data as the next block's input; data gets the buffer of the
    // block before (emptied), to be filled again. An input buffer of more
    // than keepCapacity bytes (long runs) is freed once compressed.
    void Refill(std::vector<unsigned char>& data, size_t keepCapacity);
    void Run() override;

    size_t InputBytes() const { return inputBytes; }

    CLibBZip2BlockEncoder encoder;  // the private stream and where the block lies in it
    bool ok = false;                // compressed, and the block found

private:
    std::vector<unsigned char> input;
    size_t inputBytes = 0;
    size_t keepInput = 0;
    int level;
};

void CStreamWriteFilterBZip2Parallel::CBlockJob::Refill(std::vector<unsigned char>& data, size_t keepCapacity)
{
    input.swap(data);
    data.clear();
    inputBytes = input.size();
    keepInput = keepCapacity;
}

// Input buffers grown large by long runs are not kept for the next block.
void CStreamWriteFilterBZip2Parallel::CBlockJob::Run()
{
    ok = encoder.CompressBlock(input.data(), input.size(), level);
    if (input.capacity() > keepInput)
        std::vector<unsigned char>().swap(input);
}

// libbz2's compressor holds two arrays of 4 bytes per block byte and a
// 256 KiB table; the private stream it writes is at most the block plus 1%
// and 600 bytes, and may be copied once as it grows.
uint64_t CStreamWriteFilterBZip2Parallel::JobMemory(int level, size_t inputBytes)
{
    const uint64_t blockBytes = static_cast<uint64_t>(std::clamp(level, 1, 9)) * 100000;
    return inputBytes + 8 * blockBytes + 2 * (blockBytes + blockBytes / 100 + 600) + (512 << 10);
}

int CStreamWriteFilterBZip2Parallel::WorkersFor(int level, int threads, const CMemoryBudget* budget)
{
    const size_t blockBytes = static_cast<size_t>(std::clamp(level, 1, 9)) * 100000;
    return COrderedJobs::WorkersWithin(threads, budget, JobMemory(level, blockBytes));
}

CStreamWriteFilterBZip2Parallel::CStreamWriteFilterBZip2Parallel(IStreamWrite* out, int level, int threads,
                                                                 CMemoryBudget* budget)
    : level(level),
      maxJobs(2 * static_cast<size_t>(WorkersFor(level, threads, budget))),
      maxQueuedBytes(maxJobs * static_cast<size_t>(std::clamp(level, 1, 9)) * 400000),
      queuedBytes(0),
      cutter(std::clamp(level, 1, 9)),
      combinedCRC(0),
      headerWritten(false),
      closed(false),
      failed(false),
      jobs(WorkersFor(level, threads, budget), budget)
{
    SetOutput(out);
    if (level < 1 || level > 9)
        (void)Fail(CompressionError(0));
}

CStreamWriteFilterBZip2Parallel::~CStreamWriteFilterBZip2Parallel()
{
    Abort();  // after Close this does nothing
}

bool CStreamWriteFilterBZip2Parallel::Fail(const EStreamError& why)
{
    if (!failed)
        error = why;
    failed = true;
    return false;
}

bool CStreamWriteFilterBZip2Parallel::Write(const void* data, int count)
{
    if (closed)
        return Fail(CompressionError(0));
    if (failed)
        return false;
    const unsigned char* next = static_cast<const unsigned char*>(data);
    size_t left = count > 0 ? static_cast<size_t>(count) : 0;
    while (left > 0) {
        size_t taken = cutter.Take(next, left);
        block.insert(block.end(), next, next + taken);
        next += taken;
        left -= taken;
        if (left > 0)
            SubmitBlock();  // the block is full: the byte at next starts another
        if (!WriteFinished(false))
            return false;
    }
    return true;
}

// The block goes out in a job taken back earlier, if there is one.
void CStreamWriteFilterBZip2Parallel::SubmitBlock()
{
    CMemoryBudget::CTicket memory;
    while (!jobs.Reserve(JobMemory(level, block.size()), memory))
        (void)WriteOldest();
    std::unique_ptr<CBlockJob> job;
    if (spareJobs.empty()) {
        job.reset(new CBlockJob(level));
    } else {
        job = std::move(spareJobs.back());
        spareJobs.pop_back();
    }
    const size_t blockBytes = static_cast<size_t>(level) * 100000;
    job->Refill(block, 2 * blockBytes);
    block.reserve(blockBytes);
    queuedBytes += job->InputBytes();
    jobs.Submit(std::move(job), std::move(memory));
}

// Waits for the oldest block in flight and writes it (failures are kept in
// failed); false when none is out.
bool CStreamWriteFilterBZip2Parallel::WriteOldest()
{
    std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(true);
    if (!done)
        return false;
    std::unique_ptr<CBlockJob> job(static_cast<CBlockJob*>(done.release()));
    queuedBytes -= job->InputBytes();
    if (!failed)
        (void)WriteBlock(*job);
    job->ReleaseMemory();
    spareJobs.push_back(std::move(job));
    return true;
}

// Writes the blocks that are done, in order: all of them (waitForAll), or
// those ready now and, while too many are in flight, the oldest one after
// waiting for it.
bool CStreamWriteFilterBZip2Parallel::WriteFinished(bool waitForAll)
{
    for (;;) {
        bool wait = waitForAll || static_cast<size_t>(jobs.Outstanding()) >= maxJobs || queuedBytes > maxQueuedBytes;
        std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(wait);
        if (!done)
            return true;
        std::unique_ptr<CBlockJob> job(static_cast<CBlockJob*>(done.release()));
        queuedBytes -= job->InputBytes();
        if (!WriteBlock(*job))
            return false;
        job->ReleaseMemory();
        spareJobs.push_back(std::move(job));
    }
}

// The stream header goes out with the first block (or the trailer).
void CStreamWriteFilterBZip2Parallel::PutHeaderOnce()
{
    if (!headerWritten)
        CBZip2Layout::PutHeader(bits, level);
    headerWritten = true;
}

bool CStreamWriteFilterBZip2Parallel::WriteBlock(CBlockJob& job)
{
    if (job.OutOfMemory())  // ok is stale then
        return Fail(EStreamError::OutOfMemory());
    if (!job.ok)
        return Fail(CompressionError(0));
    PutHeaderOnce();
    const CLibBZip2BlockEncoder& encoder = job.encoder;
    bits.PutSpan(encoder.Stream().data() + CBZip2Layout::headerBytes, 0, static_cast<long long>(encoder.BlockBits()));
    combinedCRC = CBZip2Layout::CombineCrc(combinedCRC, encoder.BlockCrc());
    return Flush();
}

// Passes the complete bytes on; the partial last byte waits for the next
// block's bits.
bool CStreamWriteFilterBZip2Parallel::Flush()
{
    if (bits.Bytes().empty())
        return true;
    if (!output->Write(bits.Bytes().data(), static_cast<int>(bits.Bytes().size())))
        return Fail(output->GetWriteError());
    bits.Bytes().clear();
    return true;
}

bool CStreamWriteFilterBZip2Parallel::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (failed)
        return false;
    if (!block.empty())
        SubmitBlock();
    if (!WriteFinished(true))
        return false;
    PutHeaderOnce();
    CBZip2Layout::PutEnd(bits, combinedCRC);
    return Flush();
}

// Blocks are taken back through TakeNext as always, so that the queue's own
// accounting stays as it is on every other path.
void CStreamWriteFilterBZip2Parallel::Abort()
{
    if (closed)
        return;
    closed = true;
    (void)Fail(EStreamError::Abandoned());  // keeps an earlier failure's record
    while (jobs.TakeNext(true)) {
    }
    block.clear();
    bits.Bytes().clear();
}
