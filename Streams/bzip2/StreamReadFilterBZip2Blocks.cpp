// CStreamReadFilterBZip2Blocks: bzip2 decoding of located blocks, in parallel.
#include "StreamReadFilterBZip2Blocks.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "BZip2BitWriter.h"
#include "BZip2Crc.h"
#include "BZip2Format.h"
#include "ReadTrailing.h"
#include "SkipFlagged.h"

namespace {
const uint64_t blockMagic = 0x314159265359ULL;
const uint64_t endMagic = 0x177245385090ULL;
const size_t readChunk = 256 * 1024;
const long long compactAt = 4 << 20;

// For each value of a byte, whether it can be the second byte of a magic
// that starts at some bit of the byte before it.
struct TMagicFilter
{
    bool possible[256] = {};
    constexpr TMagicFilter()
    {
        for (uint64_t magic : {blockMagic, endMagic})
            for (int shift = 0; shift < 8; shift++)
                possible[(magic >> (32 + shift)) & 0xff] = true;
    }
};
constexpr TMagicFilter magicFilter;

EStreamError DecompressionError()
{
    return EStreamError(EStreamError::errStream, 0, "Decompression error");
}
}  // namespace

CStreamReadFilterBZip2Blocks::CStreamReadFilterBZip2Blocks(IStreamRead* inputStream, ISpliceMap* map, int threads,
                                                           CMemoryBudget* budget)
    : splice(map),
      jobs(COrderedJobs::WorkersWithin(threads, budget, TJob::Memory(9)), budget),
      maxOutstanding(jobs.Threads() + 2)
{
    SetInput(inputStream);
}

uint64_t CStreamReadFilterBZip2Blocks::BitsAt(long long fileBit, int count) const
{
    return BZip2BitsAt(in.data(), fileBit - inBase * 8, count);
}

// How far a block may reach: a block holds at most digit * 100000 bytes of
// run-length codes, and no code is longer than 20 bits.
long long CStreamReadFilterBZip2Blocks::BlockLimit(long long start, int digit) const
{
    return start + (digit * 300000LL + 10000) * 8;
}

void CStreamReadFilterBZip2Blocks::Fail(const EStreamError& why)
{
    if (state != stateFailed)
        error = why;
    state = stateFailed;
}

void CStreamReadFilterBZip2Blocks::Fail() { Fail(DecompressionError()); }

// True when the file bytes up to end are held; false when the input ended
// before them or failed (inputError then holds input's record).
bool CStreamReadFilterBZip2Blocks::Need(long long end)
{
    while (inBase + static_cast<long long>(in.size()) < end && !inputEnded) {
        size_t old = in.size();
        in.resize(old + readChunk);
        int n = static_cast<int>(readChunk);
        if (input->Read(in.data() + old, n)) {
            in.resize(old + static_cast<size_t>(n));
            continue;
        }
        in.resize(old);
        inputEnded = true;
        if (input->GetReadError().Failed())
            inputError = input->GetReadError();
    }
    return inBase + static_cast<long long>(in.size()) >= end;
}

// Drops held bytes that neither the scanner nor any job in flight needs.
void CStreamReadFilterBZip2Blocks::Compact()
{
    long long keep = submitted.empty() ? scanBit : submitted.front()->bitStart;
    long long drop = keep / 8 - inBase;
    if (drop < compactAt)
        return;
    in.erase(in.begin(), in.begin() + drop);
    inBase += drop;
}

// A block takes the memory reserved for it; the other jobs need none.
void CStreamReadFilterBZip2Blocks::Submit(std::unique_ptr<TJob> job)
{
    submitted.push_back(job.get());
    if (job->kind == TJob::kindBlock)
        jobs.Submit(std::move(job), std::move(nextMemory));
    else
        jobs.Submit(std::move(job));
}

// The data ended or failed where the scanner stood, or held something that
// is no bzip2: an error job, and nothing more is scanned.
void CStreamReadFilterBZip2Blocks::ScanFailed()
{
    auto job = std::make_unique<TJob>(TJob::kindError);
    job->bitStart = scanBit;
    job->failure = inputError.Failed() ? inputError : DecompressionError();
    Submit(std::move(job));
    scan = scanDone;
}

void CStreamReadFilterBZip2Blocks::ScanOne()
{
    if (scan == scanHeader) {
        // After a stream, what starts no stream ends the data: the end job
        // counts it as trailing data once the blocks before it are out.
        long long byte = scanBit / 8;
        int digit = 0;
        bool header = Need(byte + 4) && bzip2format::IsHeader(At(byte), digit);
        if (!header && anyStream && !inputError.Failed()) {
            auto job = std::make_unique<TJob>(TJob::kindEnd);
            job->bitStart = scanBit;
            Submit(std::move(job));
            scan = scanDone;
            return;
        }
        if (!header)
            return ScanFailed();
        auto job = std::make_unique<TJob>(TJob::kindStreamStart);
        job->bitStart = scanBit;
        job->digit = scanDigit = digit;
        if (!anyStream && splice != nullptr)
            splice->SetStreamDetail(scanDigit);
        anyStream = true;
        scanBit = (byte + 4) * 8;
        scan = scanMagic;
        return Submit(std::move(job));
    }
    if (!Need((scanBit + 80 + 7) / 8))
        return ScanFailed();
    uint64_t magic = BitsAt(scanBit, 48);
    if (magic == blockMagic)
        return ScanBlock();
    if (magic != endMagic)
        return ScanFailed();
    auto job = std::make_unique<TJob>(TJob::kindStreamEnd);
    job->bitStart = scanBit;
    job->crc = static_cast<uint32_t>(BitsAt(scanBit + 48, 32));
    scanBit = (scanBit + 80 + 7) / 8 * 8;
    scan = scanHeader;
    Submit(std::move(job));
}

// A block from scanBit to the first candidate end; a worker decodes it.
void CStreamReadFilterBZip2Blocks::ScanBlock()
{
    long long at;
    if (!NextCandidate(scanBit + 81, at) || at > BlockLimit(scanBit, scanDigit))
        return ScanFailed();
    auto job = std::make_unique<TJob>(TJob::kindBlock);
    job->bitStart = scanBit;
    job->bitEnd = at;
    job->digit = scanDigit;
    job->crc = static_cast<uint32_t>(BitsAt(scanBit + 48, 32));
    TJob::Wrap(At(scanBit / 8), static_cast<int>(scanBit % 8), at - scanBit, scanDigit, job->crc, job->stream);
    scanBit = at;
    Submit(std::move(job));
}

// The next magic of either kind at a bit offset of at least from; false
// when the data ends first.
bool CStreamReadFilterBZip2Blocks::NextCandidate(long long from, long long& at)
{
    for (long long p = from / 8;; p++) {
        if (!Need(p + 7))
            return false;
        if (!magicFilter.possible[*At(p + 1)])
            continue;
        uint64_t v = 0;
        for (int i = 0; i < 7; i++)
            v = v << 8 | *At(p + i);
        for (int shift = 0; shift < 8; shift++) {
            uint64_t candidate = (v >> (8 - shift)) & 0xffffffffffffULL;
            if ((candidate == blockMagic || candidate == endMagic) && p * 8 + shift >= from) {
                at = p * 8 + shift;
                return true;
            }
        }
    }
}

// Keeps the pipeline full, then acts on the oldest job.
void CStreamReadFilterBZip2Blocks::TakeJob()
{
    Compact();
    // Where the scan may find a block, its memory is reserved first, at the
    // block size of the stream it is in.
    while (jobs.Outstanding() < maxOutstanding && scan != scanDone) {
        if (scan == scanMagic && nextMemory.Bytes() != TJob::Memory(scanDigit)) {
            nextMemory.Release();  // reserved in a stream of another digit
            if (!jobs.Reserve(TJob::Memory(scanDigit), nextMemory))
                break;
        }
        ScanOne();
    }
    owned = jobs.TakeNext(true);
    if (!owned || submitted.empty())
        return Fail();
    if (owned->OutOfMemory())
        return Fail(EStreamError::OutOfMemory());
    current = submitted.front();
    submitted.pop_front();
    switch (current->kind) {
    case TJob::kindBlock:
        return current->decoded ? Accept() : Retry();
    case TJob::kindStreamStart:
        combined = 0;
        break;
    case TJob::kindStreamEnd:
        if (current->crc != combined)
            Fail();
        break;
    case TJob::kindEnd:
        EndData(current->bitStart / 8);
        break;
    case TJob::kindError:
        Fail(current->failure);
        break;
    }
    owned.reset();
    current = nullptr;
}

// Every block is out; from byte on, where no stream starts, the input is
// trailing data.
void CStreamReadFilterBZip2Blocks::EndData(long long byte)
{
    size_t from = static_cast<size_t>(byte - inBase);
    EStreamError why;
    bool read = ReadTrailing(inputEnded ? nullptr : input, in.data() + from, in.size() - from, trailingBytes, why);
    inputEnded = true;
    if (!read)
        return Fail(why);
    state = stateEnded;
    if (splice != nullptr)
        splice->EndOfBlocks();
}

// current decoded: it is the block delivered next.
void CStreamReadFilterBZip2Blocks::Accept()
{
    combined = BZip2CombineCrc(combined, current->crc);
    block = TSpliceBlock();
    block.dataStart = dataOffset;
    block.dataLength = static_cast<long long>(current->out.size());
    block.bitStart = current->bitStart;
    block.bitEnd = current->bitEnd;
    block.blockCrc = current->crc;
    block.detail = current->digit;
    long long first = current->bitStart / 8;
    block.spanCrc = static_cast<unsigned>(crc32_z(0, At(first), static_cast<size_t>((current->bitEnd + 7) / 8 - first)));
    outPos = 0;
    tainted = false;
}

// current's span ended at a false end. What was scanned behind it started
// from there and is dropped; the block is tried with the following
// candidate ends, and scanning resumes behind the one that decodes.
void CStreamReadFilterBZip2Blocks::Retry()
{
    while (jobs.TakeNext(true) != nullptr) {
    }
    submitted.clear();
    long long start = current->bitStart;
    for (long long from = current->bitEnd + 1;;) {
        long long at;
        if (!NextCandidate(from, at) || at > BlockLimit(start, current->digit)) {
            owned.reset();
            current = nullptr;
            return Fail(inputError.Failed() ? inputError : DecompressionError());
        }
        TJob::Wrap(At(start / 8), static_cast<int>(start % 8), at - start, current->digit, current->crc,
                   current->stream);
        if (TJob::Decode(current->stream, current->out, TJob::MaxOutput(current->digit))) {
            current->bitEnd = at;
            scanBit = at;
            scanDigit = current->digit;
            scan = scanMagic;
            return Accept();
        }
        from = at + 1;
    }
}

void CStreamReadFilterBZip2Blocks::Deliver(char* buffer, int room, int& done)
{
    size_t n = std::min(current->out.size() - outPos, static_cast<size_t>(room - done));
    std::memcpy(buffer + done, current->out.data() + outPos, n);
    outPos += n;
    done += static_cast<int>(n);
    dataOffset += static_cast<long long>(n);
    if (skipping && n > 0)
        tainted = true;
    if (outPos < current->out.size())
        return;
    if (splice != nullptr && !tainted)
        splice->AddBlock(block);
    owned.reset();
    current = nullptr;
}

bool CStreamReadFilterBZip2Blocks::Read(void* buffer, int& count)
{
    int done = 0;
    while (done < count && state == stateRunning) {
        if (current != nullptr)
            Deliver(static_cast<char*>(buffer), count, done);
        else
            TakeJob();
    }
    count = done;
    if (state == stateFailed)
        return false;
    return done > 0 || state != stateEnded;
}

bool CStreamReadFilterBZip2Blocks::Skip(long long count)
{
    return SkipFlagged(*this, skipping, count);
}
