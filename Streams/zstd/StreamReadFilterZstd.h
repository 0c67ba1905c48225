// CStreamReadFilterZstd: reads zstd data from the stream below as plain data.
#pragma once

#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "MemoryBudget.h"
#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"

class CStreamReadFilterZstd : public CStreamReadFilterBase
{
public:
    // --- construction
    // Never fails; see Read. libzstd decodes on the reading thread, so
    // threads and budget (the shape every decompressor of a run is made
    // with) change nothing. map: not owned, may be null; with one, every
    // frame that holds data is reported as a block (see the .cpp) as its
    // last byte is delivered, unless some of its bytes went by in Skip, and
    // the end of the data as EndOfBlocks.
    explicit CStreamReadFilterZstd(IStreamRead* input, int threads = 1, CMemoryBudget* budget = nullptr,
                                   ISpliceMap* map = nullptr);
    ~CStreamReadFilterZstd() override;  // frees the decoder, leaves input alone

    // --- reading
    // Fills the whole request whenever the data allows. Frames one after
    // another read as one stream; skippable frames are skipped; checksums are
    // verified. After a frame, bytes that start no frame end the data;
    // TrailingBytes() counts them (zero padding alone is 0). False at the
    // end of the data (error errNone); on corrupt data, a frame cut short, or a window beyond
    // WindowLogLimit, with libzstd's own error text as message and its error
    // code as code; or with input's own record when input failed.
    bool Read(void* buffer, int& count) override;
    bool Skip(long long count) override;

    // The largest window accepted, as a power of two: the decoders' memory
    // limit, CMemoryBudget::DecoderLimit() (2 GiB, so 31, on a machine of
    // 4 GiB or more).
    static int WindowLogLimit();

private:
    // Where the decoder stands between two calls.
    enum EState {
        stateFrame,      // inside a frame
        stateNextFrame,  // a frame ended: does another one follow?
        stateEnded,      // the data ended; input is not read again
        stateFailed      // an error is recorded; input is not read again
    };
    enum { inBufferSize = 131072 };

    struct TFreeDecoder
    {
        void operator()(ZSTD_DCtx* decoder) const { (void)ZSTD_freeDCtx(decoder); }
    };

    void StepFrame(ZSTD_outBuffer& out);
    void StepNextFrame();
    void EndBeforeTrailing();
    bool Refill(size_t keep);
    void Fail(ZSTD_ErrorCode code);
    void StartFrame();
    void EndFrame();

    std::unique_ptr<ZSTD_DCtx, TFreeDecoder> decoder;
    EState state;
    ZSTD_inBuffer in;
    std::unique_ptr<unsigned char[]> inBuffer;

    ISpliceMap* splice;       // not owned; may be null
    long long bufferStart = 0;  // file offset of inBuffer[0]
    long long dataOffset = 0;   // data offset of the next byte delivered
    TSpliceBlock frame;         // the frame being decoded
    bool tainted = false;       // some of its bytes went by in Skip
    bool skipping = false;      // inside Skip
    bool endReported = false;
};
