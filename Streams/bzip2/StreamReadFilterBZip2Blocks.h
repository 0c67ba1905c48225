// CStreamReadFilterBZip2Blocks: reads bzip2 data block by block, decoding
// blocks on worker threads, and reports where each block lies, for an edit
// that copies untouched blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "BZip2BlockDecodeJob.h"
#include "OrderedJobs.h"
#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"

// libbz2 does not tell where its blocks lie, so this filter finds them: a
// block starts with the 48-bit magic 0x314159265359 at any bit offset and
// runs to the next block magic or the stream's end marker 0x177245385090.
// Either pattern may also occur by chance inside a block's data, so a
// candidate end is only taken when the span up to it decodes as a whole
// block: it is wrapped in a private one-block stream (header, the span, end
// marker, the block's CRC) and libbz2 must decode it completely, checking
// the block CRC. Each stream's CRC is checked against its blocks' CRCs.
//
// A scanner on the reading thread runs ahead and hands each span to a
// worker (COrderedJobs), taking every candidate end as the block's end;
// the results come back in order. When a span does not decode, everything
// scanned behind it is dropped and the block is tried with the next
// candidate ends, on the reading thread, until one decodes; scanning then
// resumes there. Which threads decoded a block never shows in the data.
//
// Reading otherwise behaves as CStreamReadFilterBZip2: concatenated streams
// read as one; corrupt or truncated data is "Decompression error"; bytes
// after the last stream that start no stream end the data and are counted
// by TrailingBytes(); a failure of input keeps input's record. The first
// stream's block-size digit is given to the map (when one is given) before
// any data; a block is reported as its last byte is delivered, unless some
// of its bytes went by in Skip.
class CStreamReadFilterBZip2Blocks : public CStreamReadFilterBase
{
public:
    // --- construction
    // splice: not owned; may be null. threads: decoding workers, at least 1.
    // budget: not owned, may be null; shared with the run's other engines:
    // each block in flight or being delivered holds the most its decoding
    // can take (CBZip2BlockDecodeJob::Memory), and fewer are out when it is
    // short.
    CStreamReadFilterBZip2Blocks(IStreamRead* input, ISpliceMap* splice, int threads = 1,
                                 CMemoryBudget* budget = nullptr);
    ~CStreamReadFilterBZip2Blocks() override {}

    // --- reading
    bool Read(void* buffer, int& count) override;
    bool Skip(long long count) override;

private:
    using TJob = CBZip2BlockDecodeJob;
    enum EScan {
        scanHeader,  // a stream header (or the end of the data) is next, byte aligned
        scanMagic,   // a block magic or the end marker is next
        scanDone     // the end or an error has been queued
    };
    enum EState { stateRunning, stateEnded, stateFailed };

    void ScanOne();
    void ScanBlock();
    void ScanFailed();
    void Submit(std::unique_ptr<TJob> job);
    bool Need(long long end);
    bool NextCandidate(long long from, long long& at);
    void TakeJob();
    void Accept();
    void EndData(long long byte);
    void Retry();
    void Deliver(char* buffer, int room, int& done);
    void Compact();
    void Fail(const EStreamError& why);
    void Fail();
    const unsigned char* At(long long byte) const { return in.data() + (byte - inBase); }
    // The count bits at file bit offset fileBit, which must be held.
    uint64_t BitsAt(long long fileBit, int count) const;
    long long BlockLimit(long long start, int digit) const;

    ISpliceMap* splice;  // not owned
    EState state = stateRunning;

    // The scanner's side.
    EScan scan = scanHeader;
    long long scanBit = 0;  // file bit offset of what it looks at next
    int scanDigit = 0;      // the block-size digit of the stream it is in
    bool anyStream = false;
    std::vector<unsigned char> in;  // file bytes from inBase on
    long long inBase = 0;
    bool inputEnded = false;
    EStreamError inputError;

    // The jobs in flight, oldest first; the queue owns them.
    COrderedJobs jobs;
    int maxOutstanding;
    std::deque<TJob*> submitted;
    CMemoryBudget::CTicket nextMemory;  // reserved for the next block the scan finds

    // The delivering side.
    std::unique_ptr<COrderedJobs::CJob> owned;  // the block being delivered
    TJob* current = nullptr;
    size_t outPos = 0;
    uint32_t combined = 0;   // the current stream's CRC so far
    TSpliceBlock block;      // the delivered block's report
    bool tainted = false;    // some of its bytes went by in Skip
    bool skipping = false;
    long long dataOffset = 0;
};
