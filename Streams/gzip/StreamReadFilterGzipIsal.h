// CStreamReadFilterGzipIsal: reads gzip data from the stream below as plain
// data, inflating with ISA-L.
#pragma once

#include <memory>
#include <vector>

#include <isa-l/igzip_lib.h>

#include "InflateShadow.h"
#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"

class CStreamReadFilterGzipIsal : public CStreamReadFilterBase
{
public:
    // Data after which the reader looks for the next block boundary to
    // report. What an edit compresses anew at a change is the runs the
    // change touches, so shorter runs mean less to compress while the
    // copying waits; with the scout a hunt costs little. 512 KiB against
    // 1 MiB: a --keep-compressed delete of a directory from the 100 MB
    // bench archive 6% faster, an update 3%; 256 KiB gains no more.
    static constexpr long long defaultReportEvery = 512LL << 10;

    // --- construction
    explicit CStreamReadFilterGzipIsal(IStreamRead* input);  // never fails; see Read
    // The same, reporting runs of whole deflate blocks to splice (not
    // owned; may be null): a run ends at the first block boundary found
    // once reportEvery bytes of data went by since the run began, and at
    // the end of each member.
    CStreamReadFilterGzipIsal(IStreamRead* input, ISpliceMap* splice, long long reportEvery = defaultReportEvery);
    ~CStreamReadFilterGzipIsal() override;  // leaves input alone

    // --- reading
    // As CStreamReadFilterGzip::Read, byte for byte and error for error.
    // False at the end of the last member (error errNone; TrailingBytes()
    // then counts what followed it), on corrupt or truncated data
    // ("Decompression error"), or with input's own record when input
    // failed; data decoded before a failure are delivered first.
    bool Read(void* buffer, int& count) override;

    // The calls that were fed small steps of input while hunting for a
    // boundary inside a coded block (see the .cpp): few when the scout
    // finds the block ends.
    long long HuntSteps() const { return huntSteps; }

private:
    // Where the decoder stands between two calls.
    enum EState {
        stateHeader,      // inside a member's gzip header
        stateMember,      // inside a member's deflate data or trailer
        stateNextMember,  // a member ended: does another one follow?
        stateEnded,       // the data ended; input is not read again
        stateFailed       // an error is recorded; input is not read again
    };
    // A run of blocks being tracked for the splice map.
    struct TRun
    {
        bool open = false;                // a boundary was seen; the run starts at it
        long long bitStart = 0;           // file bit of that boundary
        long long dataStart = 0;          // data offset of that boundary
        long long history = 0;            // data of the member before the boundary
        long long spanFirst = 0;          // file offset of span[0]
        std::vector<unsigned char> span;  // file bytes from bitStart / 8 up to what ISA-L took
    };

    // What a run's first block is, as far as its span shows.
    enum ERunStart { startUnknown, startStored, startCoded };

    void Fill();
    void StepHeader();
    void StepMember();
    void StepNextMember();
    void StartMember();
    void EndBeforeTrailing();
    bool Refill(unsigned keep);
    bool ShadowFirstBytes(const unsigned char* before);
    void Fail();

    // Block reporting, used only with a splice map.
    unsigned HuntFeed();
    bool HuntDue() const;
    long long ScoutBlockEnd();
    unsigned RunRoom(unsigned room) const;
    ERunStart RunStart() const;
    bool OneStoredBlock(long long bitEnd) const;
    void TrackInput();
    void NoteBoundary();
    void OpenRun(long long bit, long long data);
    void CloseRun(long long bitEnd, long long dataEnd);
    void EndMemberRun();
    long long Taken() const;

    std::unique_ptr<inflate_state> inflater;     // large (about 100 KiB): on the heap
    isal_gzip_header header;                     // the header being parsed; kept across refills
    std::unique_ptr<unsigned char[]> inBuffer;   // compressed data read from input
    std::unique_ptr<unsigned char[]> outBuffer;  // data decoded and not yet delivered
    unsigned outStart = 0;                       // first undelivered byte of outBuffer
    unsigned outEnd = 0;                         // end of the decoded bytes in outBuffer
    bool inputEnded = false;                     // input said it has no more
    EState state = stateHeader;
    CInflateShadow shadow;     // zlib over a member's bytes until ISA-L decodes some data
    bool shadowFresh = false;  // the member's first inflate call is still to come

    ISpliceMap* splice = nullptr;
    long long reportEvery = defaultReportEvery;
    long long bufferOffset = 0;   // file offset of inBuffer[0]
    long long decoded = 0;        // data bytes decoded into outBuffer so far, all members
    long long memberStart = 0;    // decoded where the current member's data began
    long long spanDone = 0;       // file offset up to which run.span holds the bytes
    TRun run;
    // While hunting: the file bit where the block under way ends, as a copy
    // of the inflater found it (huntUnknown: not looked for yet,
    // huntPastInput: not in the input at hand, huntBySteps: not found, the
    // hunt goes in small steps).
    static constexpr long long huntUnknown = -1;
    static constexpr long long huntBySteps = -2;
    static constexpr long long huntPastInput = -3;
    long long huntEnd = huntUnknown;
    long long huntSteps = 0;  // see HuntSteps
    std::unique_ptr<inflate_state> scout;        // the copy, made on the first hunt
    std::unique_ptr<unsigned char[]> scoutOut;   // where the copy's data goes, unread
};
