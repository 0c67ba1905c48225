// CStreamReadFilterBZip2Parallel: bzip2 decoding of the blocks of a stream on several threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "BZip2MagicScanner.h"
#include "OrderedJobs.h"
#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"

class CStreamReadFilterBZip2Parallel : public CStreamReadFilterBase
{
public:
    // --- construction
    // threads: workers, at least 1; budget: not owned, may be null, shared
    // with the run's other engines. map: not owned, may be null; when given,
    // the first stream's digit and every block delivered through Read are
    // reported to it (see the note in the source). Never fails; see Read.
    CStreamReadFilterBZip2Parallel(IStreamRead* input, int threads, CMemoryBudget* budget = nullptr,
                                   ISpliceMap* map = nullptr);
    ~CStreamReadFilterBZip2Parallel() override;  // joins the workers, leaves input alone

    // --- reading
    // Fills the whole request whenever the data allows; concatenated bzip2
    // streams read as one. After a complete stream, bytes that do not start
    // another one end the data; TrailingBytes() counts them (zero padding
    // alone is 0). False at the
    // end of the data (error errNone), on corrupt or truncated data
    // ("Decompression error"), or with input's own record when input failed;
    // what came before the failure has been delivered.
    bool Read(void* buffer, int& count) override;
    // As Read, into nothing; the blocks it passes are not reported.
    bool Skip(long long count) override;

private:
    class CBlockJob;

    // Where the scan of the compressed data stands.
    enum EScan {
        scanHeader,      // at a byte where a stream may start
        scanFirstMagic,  // after a stream header: a magic must follow at once
        scanBlocks,      // looking for the magic that ends the candidate block
        scanDone,        // the compressed data has ended; nothing more to read
        scanFailed       // the data is broken here; reported once the blocks before are out
    };

    // A candidate block in flight: its bits, and what follows it.
    struct TCandidate
    {
        uint64_t start;      // first bit of its block magic
        uint64_t end;        // first bit of the magic after it
        bool endsStream;     // that magic is the end-of-stream magic
        uint32_t streamCRC;  // then: the stream CRC stored after it
        int level;           // the digit of its stream
    };

    // The most a candidate of a stream of this level holds while it is out.
    static uint64_t JobMemory(int level);

    // scanning (the reading thread)
    void FillPipeline();
    bool ScanStep();
    bool ScanHeader();
    bool ScanFirstMagic();
    bool ScanBlocks();
    void Submit(uint64_t end, bool endsStream, uint32_t streamCRC);
    bool ReadMore();
    bool Have(uint64_t bit);
    uint64_t BitsAt(uint64_t bit, int count) const;
    void Discard();
    void ScanFail(const EStreamError& why);
    EStreamError ShortOfData() const;

    // decoding in order
    bool NextBlock();
    void EndData();
    bool EndStream(const TCandidate& candidate);
    void Retry(const TCandidate& candidate);
    void Fail(const EStreamError& why);

    // reporting blocks
    void StartReport(const TCandidate& candidate);
    void Delivered(int count, bool done);

    ISpliceMap* splice;  // not owned; may be null

    size_t maxInFlight;
    CBZip2MagicScanner scanner;
    std::vector<unsigned char> window;  // compressed bytes from windowStart on
    uint64_t windowStart;               // offset in the input of window[0]
    bool inputEnded;
    EStreamError inputFailure;  // input's record, when it failed
    EScan scan;
    EStreamError scanError;     // why scanFailed
    bool firstStream;           // no stream header seen yet
    int level;                  // the digit of the current stream
    uint64_t candidateStart;    // bit where the next candidate starts
    uint64_t searchFrom;        // bit where the search for its end resumes
    uint32_t combinedCRC;       // of the blocks of the current stream taken so far
    bool failed;
    bool ended;
    std::deque<TCandidate> inFlight;     // in the order of the jobs
    std::unique_ptr<CBlockJob> current;  // the block being delivered
    TSpliceBlock report;                 // current's report, its length once delivered
    bool reportable = false;             // none of current's bytes went by in Skip
    bool skipping = false;               // Skip is reading
    long long dataOffset = 0;            // data bytes delivered so far
    CMemoryBudget::CTicket nextMemory;   // reserved for the candidate being scanned
    COrderedJobs jobs;  // last: its workers are joined first
};
