// CStreamReadFilterBZip2Parallel: bzip2 decoding of the blocks of a stream on several threads.
//
// How blocks are found
//   A bzip2 block starts with the 48-bit magic 0x314159265359 at any bit
//   offset and runs up to the next block magic or the end-of-stream magic
//   0x177245385090 (see CBZip2Layout); nothing in the data gives a block's
//   length. The reading thread scans the compressed bits for both magics
//   (CBZip2MagicScanner) and takes the bits from one magic to the next as a
//   candidate block. The first block of a stream must start right after its
//   header, so only the end of a candidate is ever in doubt.
//
// How a candidate is decoded
//   A worker wraps the candidate into a stream of its own: "BZh" + the
//   stream's digit, the candidate's bits, the end magic and, as stream CRC,
//   the block CRC that follows the candidate's magic, padded to a byte. It
//   runs libbz2's decoder over that, which checks the block's CRC. Decoded
//   blocks are taken back in order by the reading thread, which combines
//   their CRCs ((c << 1 | c >> 31) ^ blockCRC) and compares the result with
//   the stream CRC stored after the end magic.
//
// False magics
//   Either magic can occur by chance inside a block's coded data. A
//   candidate that ends at such a magic is the front part of a block, and it
//   cannot decode: the decoder would have to finish the block exactly there
//   and match the block CRC. So a candidate that fails after its decoder
//   has read past its last bit is not reported yet: it is merged with what
//   follows (the candidates in flight behind it are dropped, and the search
//   for its end resumes one bit past the magic that ended it) and decoded
//   again. A decoder that failed before reading past the candidate's bits
//   would fail the same way on any longer candidate, whose front bits are
//   the same: that block is corrupt, an error at once. So is a candidate
//   longer than any block of the stream's level can be, and data that ends
//   inside a stream. A decoded candidate ends exactly where its block ends,
//   so the magic after it is real. The scan does not wait for that: it takes
//   an end magic as the end of the stream and goes on with the next stream
//   at once (pbzip2 writes one block per stream, so waiting would leave the
//   workers idle); if the candidate before the end magic does not decode,
//   what was scanned after it is dropped with the candidates behind it, and
//   the stream's level comes back with the candidate.
//
// Memory
//   At most 2 x threads candidates are in flight, each at most a block's
//   worth of compressed bits; a decoded block keeps up to 4 MiB of output.
//   A block that decodes to more (long runs) is only checked and measured by
//   its worker and decoded again, piece by piece, on the reading thread as
//   it is read.
//   With a memory budget each candidate holds its worst case of it from
//   before it is scanned until its data has been delivered (JobMemory: the
//   candidate twice, the decoder's array of 4 bytes per block byte, the
//   kept output and its growth), and fewer are in flight when it is short;
//   no more workers start than it can keep busy.
//
// Streams and what follows them
//   Concatenated streams read as one; each stream's CRC is checked at its
//   end magic. After a stream, bytes that do not start another one end the
//   compressed data without an error. Once every block before them is out,
//   they are read to the end of the input and counted as trailing data
//   (zero padding is not), for the layer above to judge.
//
// Reporting blocks
//   With a splice map, each decoded block is reported as it is delivered:
//   where its bits lie in the input (from its magic to the magic after it),
//   its CRC, the CRC-32 of the input bytes that hold it (taken by its worker
//   from the very bytes it decoded), its stream's digit, and which bytes of
//   the data it holds. The report is made in the Read that delivers the
//   block's last byte, before that Read returns; a block some of whose bytes
//   went by in Skip is not reported. The first stream's digit is given to
//   the map when its header is scanned, before any data.
#include "StreamReadFilterBZip2Parallel.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "BZip2BitWriter.h"
#include "BZip2Layout.h"
#include "ReadTrailing.h"
#include "SkipFlagged.h"

namespace {

const uint64_t blockMagic = CBZip2Layout::blockMagic;
const uint64_t endMagic = CBZip2Layout::endMagic;
const int magicBits = CBZip2Layout::magicBits;
const int crcBits = CBZip2Layout::crcBits;
const int headerBits = CBZip2Layout::headerBits;
const int endBits = CBZip2Layout::endBits;

EStreamError DecompressionError() { return EStreamError(EStreamError::errStream, 0, "Decompression error"); }

const size_t keptOutputLimit = 4 << 20;  // bytes of a decoded block kept for the reader
const int readPiece = 256 * 1024;

uint64_t NextByteBoundary(uint64_t bit) { return (bit + 7) / 8 * 8; }

}  // namespace

// One candidate block: its bits wrapped into a one-block stream, and what
// decoding that stream gave. Run touches only these members.
class CStreamReadFilterBZip2Parallel::CBlockJob : public COrderedJobs::CJob
{
public:
    // level: the stream's digit; the candidate is the bitCount bits of the
    // size bytes at bytes, from bit firstBit (0..7) on. spanCrc: whether to
    // take the CRC-32 of those bytes.
    CBlockJob(int level, const unsigned char* bytes, size_t size, int firstBit, uint64_t bitCount, bool spanCrc);
    ~CBlockJob() override;
    CBlockJob(const CBlockJob&) = delete;
    CBlockJob& operator=(const CBlockJob&) = delete;
    void Run() override;

    bool Ok() const { return ok; }  // decoded, block CRC correct
    // Not Ok, and the decoder read past the candidate's last bit, so a
    // longer candidate may decode.
    bool FailedAtTheEnd() const { return !ok && readPastEnd; }
    uint32_t BlockCRC() const { return blockCRC; }
    unsigned SpanCRC() const { return spanCRC; }  // when asked for
    // The next part of the decoded bytes into out. False when all is out, or
    // (failed set) when decoding an oversize block again failed.
    bool Give(char*& out, int& room, bool& failed);

private:
    void Wrap();
    bool Decode();
    bool Replay(char* out, size_t count);

    int level;
    std::vector<unsigned char> candidate;  // freed once wrapped
    int firstBit;
    uint64_t bitCount;
    bool wantSpanCRC;
    unsigned spanCRC = 0;
    std::vector<unsigned char> wrapped;  // the one-block stream
    uint32_t blockCRC = 0;
    bool ok = false;
    bool readPastEnd = true;  // the decoder read beyond the candidate's bits
    bool oversize = false;  // decoded to more than keptOutputLimit: output not kept
    std::vector<unsigned char> output;
    size_t outputBytes = 0;  // what the block decodes to, kept or not
    size_t given = 0;
    bz_stream streaming;  // decodes an oversize block on the reading thread
    bool streamingOpen = false;
};

CStreamReadFilterBZip2Parallel::CBlockJob::CBlockJob(int level, const unsigned char* bytes, size_t size, int firstBit,
                                                     uint64_t bitCount, bool spanCrc)
    : level(level), candidate(bytes, bytes + size), firstBit(firstBit), bitCount(bitCount), wantSpanCRC(spanCrc)
{
    std::memset(&streaming, 0, sizeof streaming);
}

CStreamReadFilterBZip2Parallel::CBlockJob::~CBlockJob()
{
    if (streamingOpen)
        (void)BZ2_bzDecompressEnd(&streaming);  // BZ_OK on an open decoder
}

void CStreamReadFilterBZip2Parallel::CBlockJob::Run()
{
    if (bitCount < static_cast<uint64_t>(magicBits + crcBits))
        return;  // not even a block header: cannot decode
    if (wantSpanCRC)
        spanCRC = static_cast<unsigned>(crc32_z(0, candidate.data(), candidate.size()));
    Wrap();
    ok = Decode();
    if (!ok || oversize)
        std::vector<unsigned char>().swap(output);
    if (!oversize)
        std::vector<unsigned char>().swap(wrapped);
}

// "BZh" + digit, the candidate, the end magic, the block CRC as stream CRC.
void CStreamReadFilterBZip2Parallel::CBlockJob::Wrap()
{
    blockCRC = static_cast<uint32_t>(BZip2BitsAt(candidate.data(), firstBit + magicBits, crcBits));
    CBZip2Layout::WrapBlock(candidate.data(), firstBit, bitCount, level, blockCRC, wrapped);
    std::vector<unsigned char>().swap(candidate);
}

// Decodes the whole stream. Output beyond keptOutputLimit is decoded into a
// scratch buffer only, for the CRC check. The decoder stopping with input
// used up and room left means the candidate ended inside its block.
bool CStreamReadFilterBZip2Parallel::CBlockJob::Decode()
{
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        readPastEnd = false;  // no memory: no longer candidate would do better
        return false;
    }
    stream.next_in = reinterpret_cast<char*>(wrapped.data());
    stream.avail_in = static_cast<unsigned>(wrapped.size());
    std::vector<unsigned char> scratch;
    output.resize(static_cast<size_t>(level) * 100000 + 65536);
    size_t used = 0;
    int status;
    for (;;) {
        if (!oversize && used == output.size() && output.size() < keptOutputLimit)
            output.resize(std::min(output.size() * 2, keptOutputLimit));
        else if (!oversize && used == output.size()) {
            oversize = true;
            scratch.resize(1 << 16);
        }
        unsigned char* out = oversize ? scratch.data() : output.data() + used;
        unsigned room = static_cast<unsigned>(oversize ? scratch.size() : output.size() - used);
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = room;
        status = BZ2_bzDecompress(&stream);
        outputBytes += room - stream.avail_out;
        if (!oversize)
            used += room - stream.avail_out;
        if (status != BZ_OK || (stream.avail_in == 0 && stream.avail_out > 0))
            break;
    }
    uint64_t bitsRead = (wrapped.size() - stream.avail_in) * 8;
    readPastEnd = bitsRead > headerBits + bitCount;
    (void)BZ2_bzDecompressEnd(&stream);  // BZ_OK on a stream that was set up
    output.resize(used);
    return status == BZ_STREAM_END;
}

bool CStreamReadFilterBZip2Parallel::CBlockJob::Give(char*& out, int& room, bool& failed)
{
    size_t n = std::min(outputBytes - given, static_cast<size_t>(room));
    if (oversize && !Replay(out, n)) {
        failed = true;
        return false;
    }
    if (!oversize)
        std::memcpy(out, output.data() + given, n);
    given += n;
    out += n;
    room -= static_cast<int>(n);
    return given < outputBytes;
}

// The worker has checked the block and counted its bytes; it is decoded
// again here, count bytes at a time, straight into the reader's buffer. The
// last byte is out when the count is reached, whether or not libbz2 has
// reported the stream's end yet.
bool CStreamReadFilterBZip2Parallel::CBlockJob::Replay(char* out, size_t count)
{
    if (!streamingOpen) {
        if (BZ2_bzDecompressInit(&streaming, 0, 0) != BZ_OK)
            return false;
        streamingOpen = true;
        streaming.next_in = reinterpret_cast<char*>(wrapped.data());
        streaming.avail_in = static_cast<unsigned>(wrapped.size());
    }
    streaming.next_out = out;
    streaming.avail_out = static_cast<unsigned>(count);
    while (streaming.avail_out > 0) {
        unsigned before = streaming.avail_out;
        int status = BZ2_bzDecompress(&streaming);
        if ((status != BZ_OK && status != BZ_STREAM_END) || (streaming.avail_out > 0 && streaming.avail_out == before))
            return false;
    }
    return true;
}

uint64_t CStreamReadFilterBZip2Parallel::JobMemory(int level)
{
    const uint64_t blockBytes = static_cast<uint64_t>(level) * 100000;
    return 2 * CBZip2Layout::MaxBlockBytes(level) + 4 * blockBytes + 2 * keptOutputLimit + (256 << 10);
}

CStreamReadFilterBZip2Parallel::CStreamReadFilterBZip2Parallel(IStreamRead* in, int threads, CMemoryBudget* budget,
                                                               ISpliceMap* map)
    : splice(map),
      maxInFlight(2 * static_cast<size_t>(COrderedJobs::WorkersWithin(threads, budget, JobMemory(9)))),
      windowStart(0),
      inputEnded(false),
      scan(scanHeader),
      firstStream(true),
      level(0),
      candidateStart(0),
      searchFrom(0),
      combinedCRC(0),
      failed(false),
      ended(false),
      jobs(COrderedJobs::WorkersWithin(threads, budget, JobMemory(9)), budget)
{
    SetInput(in);
}

CStreamReadFilterBZip2Parallel::~CStreamReadFilterBZip2Parallel() {}

void CStreamReadFilterBZip2Parallel::Fail(const EStreamError& why)
{
    error = why;
    failed = true;
    current.reset();
}

void CStreamReadFilterBZip2Parallel::ScanFail(const EStreamError& why)
{
    scanError = why;
    scan = scanFailed;
}

// Where the data ran out: input's own failure, or the data ended too early.
EStreamError CStreamReadFilterBZip2Parallel::ShortOfData() const
{
    return inputFailure.Failed() ? inputFailure : DecompressionError();
}

// --- reading the compressed data

// One more piece of input into the window. False once input has no more:
// at its plain end, or after a failure, whose record is kept.
bool CStreamReadFilterBZip2Parallel::ReadMore()
{
    if (inputEnded)
        return false;
    size_t old = window.size();
    window.resize(old + readPiece);
    int n = readPiece;
    if (input->Read(window.data() + old, n)) {
        window.resize(old + static_cast<size_t>(n));
        return true;
    }
    window.resize(old);
    inputEnded = true;
    if (input->GetReadError().Failed())
        inputFailure = input->GetReadError();
    return false;
}

// Whether the window reaches bit `bit` of the input, reading as needed.
bool CStreamReadFilterBZip2Parallel::Have(uint64_t bit)
{
    while ((windowStart + window.size()) * 8 < bit)
        if (!ReadMore())
            return false;
    return true;
}

uint64_t CStreamReadFilterBZip2Parallel::BitsAt(uint64_t bit, int count) const
{
    return BZip2BitsAt(window.data(), static_cast<long long>(bit - windowStart * 8), count);
}

// Drops the window's bytes before the oldest candidate that may still have
// to be decoded again, once they are a few; what stays is moved, at most a
// few blocks' worth.
void CStreamReadFilterBZip2Parallel::Discard()
{
    uint64_t keep = inFlight.empty() ? candidateStart : inFlight.front().start;
    size_t drop = static_cast<size_t>(keep / 8 - windowStart);
    if (drop < (1u << 16))
        return;
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(drop));
    windowStart += drop;
}

// --- scanning

// Submits candidates until enough are in flight or the scan must stop.
// The next candidate's memory is reserved before the scan looks for its
// end, at the level of the stream it is in.
void CStreamReadFilterBZip2Parallel::FillPipeline()
{
    while (inFlight.size() < maxInFlight) {
        if (scan == scanBlocks && nextMemory.Bytes() != JobMemory(level)) {
            nextMemory.Release();  // reserved in a stream of another level
            if (!jobs.Reserve(JobMemory(level), nextMemory))
                break;
        }
        if (!ScanStep())
            break;
    }
}

// One step of the scan. False when it cannot go on: at the end of the
// data, or failed.
bool CStreamReadFilterBZip2Parallel::ScanStep()
{
    switch (scan) {
    case scanHeader:
        return ScanHeader();
    case scanFirstMagic:
        return ScanFirstMagic();
    case scanBlocks:
        return ScanBlocks();
    case scanDone:
    case scanFailed:
        break;
    }
    return false;
}

// The first stream must start here; after one, anything that is not a
// stream header ends the data.
bool CStreamReadFilterBZip2Parallel::ScanHeader()
{
    Discard();
    bool whole = Have(candidateStart + headerBits);
    if (!whole && inputFailure.Failed()) {
        ScanFail(inputFailure);
        return false;
    }
    if (!whole || !CBZip2Layout::IsHeader(window.data() + (candidateStart / 8 - windowStart), level)) {
        if (firstStream)
            ScanFail(DecompressionError());
        else
            scan = scanDone;
        return false;
    }
    if (firstStream && splice != nullptr)
        splice->SetStreamDetail(level);
    firstStream = false;
    candidateStart += headerBits;
    scan = scanFirstMagic;
    return true;
}

// A block magic right after the header starts the first block; an end
// magic there ends a stream without blocks, whose CRC is 0.
bool CStreamReadFilterBZip2Parallel::ScanFirstMagic()
{
    if (!Have(candidateStart + magicBits)) {
        ScanFail(ShortOfData());
        return false;
    }
    uint64_t magic = BitsAt(candidateStart, magicBits);
    if (magic == blockMagic) {
        searchFrom = candidateStart + magicBits;
        scan = scanBlocks;
        return true;
    }
    if (magic != endMagic || !Have(candidateStart + endBits)) {
        ScanFail(magic != endMagic ? DecompressionError() : ShortOfData());
        return false;
    }
    if (BitsAt(candidateStart + magicBits, crcBits) != 0) {
        ScanFail(DecompressionError());
        return false;
    }
    candidateStart = NextByteBoundary(candidateStart + endBits);
    scan = scanHeader;
    return true;
}

// Looks for the magic that ends the candidate starting at candidateStart,
// and submits the candidate.
bool CStreamReadFilterBZip2Parallel::ScanBlocks()
{
    const uint64_t maxBits = CBZip2Layout::MaxBlockBytes(level) * 8;
    for (;;) {
        uint64_t found = 0;
        bool isEnd = false;
        uint64_t base = windowStart * 8;
        if (scanner.Find(window.data(), window.size(), searchFrom - base, found, isEnd)) {
            found += base;
            if (found - candidateStart > maxBits)
                break;
            if (!isEnd) {
                Submit(found, false, 0);
                candidateStart = found;
                searchFrom = found + magicBits;
                return true;
            }
            if (!Have(found + endBits)) {
                ScanFail(ShortOfData());
                return false;
            }
            Submit(found, true, static_cast<uint32_t>(BitsAt(found + magicBits, crcBits)));
            candidateStart = NextByteBoundary(found + endBits);
            scan = scanHeader;
            return true;
        }
        uint64_t end = (windowStart + window.size()) * 8;
        if (end - candidateStart > maxBits)
            break;
        searchFrom = std::max(searchFrom, end >= magicBits ? end - magicBits + 1 : 0);
        if (!ReadMore()) {
            ScanFail(ShortOfData());
            return false;
        }
    }
    ScanFail(DecompressionError());  // longer than any block can be
    return false;
}

void CStreamReadFilterBZip2Parallel::Submit(uint64_t end, bool endsStream, uint32_t streamCRC)
{
    size_t first = static_cast<size_t>(candidateStart / 8 - windowStart);
    size_t last = static_cast<size_t>(NextByteBoundary(end) / 8 - windowStart);
    jobs.Submit(std::unique_ptr<COrderedJobs::CJob>(new CBlockJob(level, window.data() + first, last - first,
                                                                  static_cast<int>(candidateStart % 8),
                                                                  end - candidateStart, splice != nullptr)),
                std::move(nextMemory));
    inFlight.push_back(TCandidate{candidateStart, end, endsStream, streamCRC, level});
}

// --- decoding in order

// Makes the next decoded block current. False at the end of the data or on
// a failure (recorded).
bool CStreamReadFilterBZip2Parallel::NextBlock()
{
    while (!failed) {
        FillPipeline();
        if (inFlight.empty()) {
            if (scan == scanDone)
                EndData();
            else
                Fail(scan == scanFailed ? scanError : DecompressionError());
            return false;
        }
        std::unique_ptr<COrderedJobs::CJob> done = jobs.TakeNext(true);
        TCandidate candidate = inFlight.front();
        inFlight.pop_front();
        std::unique_ptr<CBlockJob> job(static_cast<CBlockJob*>(done.release()));
        if (job->OutOfMemory()) {
            Fail(EStreamError::OutOfMemory());
            return false;
        }
        if (job->FailedAtTheEnd()) {
            Retry(candidate);
            continue;
        }
        if (!job->Ok()) {
            Fail(DecompressionError());
            return false;
        }
        Discard();  // the candidate is no longer needed
        combinedCRC = CBZip2Layout::CombineCrc(combinedCRC, job->BlockCRC());
        if (candidate.endsStream && !EndStream(candidate))
            return false;
        current = std::move(job);
        StartReport(candidate);
        return true;
    }
    return false;
}

// The scan stopped at candidateStart, a byte where no stream starts, and
// every block before it is out: from there on the input is trailing data.
void CStreamReadFilterBZip2Parallel::EndData()
{
    size_t from = static_cast<size_t>(candidateStart / 8 - windowStart);
    EStreamError why;
    if (ReadTrailing(inputEnded ? nullptr : input, window.data() + from, window.size() - from, trailingBytes, why))
        ended = true;
    else
        Fail(why);
    inputEnded = true;
    if (ended && splice != nullptr)
        splice->EndOfBlocks();
}

// The block just made current: what its report says, but for its length.
void CStreamReadFilterBZip2Parallel::StartReport(const TCandidate& candidate)
{
    report = TSpliceBlock();
    report.dataStart = dataOffset;
    report.bitStart = static_cast<long long>(candidate.start);
    report.bitEnd = static_cast<long long>(candidate.end);
    report.blockCrc = current->BlockCRC();
    report.spanCrc = current->SpanCRC();
    report.detail = candidate.level;
    reportable = true;
}

// count bytes of the current block went out; all of them when done.
void CStreamReadFilterBZip2Parallel::Delivered(int count, bool done)
{
    dataOffset += count;
    if (skipping && count > 0)
        reportable = false;
    if (!done)
        return;
    report.dataLength = dataOffset - report.dataStart;
    if (splice != nullptr && report.dataLength > 0) {
        // A block that went by in Skip is not offered for copying, but
        // counts among the blocks the archive had.
        if (reportable)
            splice->AddBlock(report);
        else
            splice->BlockPassed();
    }
    current.reset();
}

// The candidate's end magic was real and ends the stream: its CRC must
// match. The scan has gone on with what follows already.
bool CStreamReadFilterBZip2Parallel::EndStream(const TCandidate& candidate)
{
    if (combinedCRC != candidate.streamCRC) {
        Fail(DecompressionError());
        return false;
    }
    combinedCRC = 0;
    return true;
}

// The candidate did not decode: the magic that ended it lies inside its
// block's data, or the block is corrupt. The candidates behind it were cut
// at the wrong place and are dropped; the search for its end goes on one
// bit past that magic (see the note at the top).
void CStreamReadFilterBZip2Parallel::Retry(const TCandidate& candidate)
{
    while (jobs.TakeNext(true)) {
    }
    inFlight.clear();
    candidateStart = candidate.start;
    searchFrom = candidate.end + 1;
    level = candidate.level;
    scan = scanBlocks;
}

bool CStreamReadFilterBZip2Parallel::Read(void* buffer, int& count)
{
    if (failed || ended) {
        count = 0;
        return false;
    }
    char* out = static_cast<char*>(buffer);
    int room = count > 0 ? count : 0;
    while (room > 0) {
        if (current) {
            bool streamFailed = false;
            int before = room;
            bool more = current->Give(out, room, streamFailed);
            if (streamFailed)
                Fail(DecompressionError());
            if (failed)
                break;
            Delivered(before - room, !more);
        } else if (!NextBlock()) {
            break;
        }
    }
    count = static_cast<int>(out - static_cast<char*>(buffer));
    return count > 0 || (!failed && !ended);
}

bool CStreamReadFilterBZip2Parallel::Skip(long long count)
{
    return SkipFlagged(*this, skipping, count);
}
