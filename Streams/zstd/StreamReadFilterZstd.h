// CStreamReadFilterZstd: reads zstd data from the stream below as plain data.
#pragma once

#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "StreamReadFilterBase.h"

class CStreamReadFilterZstd : public CStreamReadFilterBase
{
public:
    // --- construction
    explicit CStreamReadFilterZstd(IStreamRead* input);  // never fails; see Read
    ~CStreamReadFilterZstd() override;                   // frees the decoder, leaves input alone

    // --- reading
    // Fills the whole request whenever the data allows. Frames one after
    // another read as one stream; skippable frames are skipped; checksums are
    // verified. After a frame, bytes that start no frame end the data;
    // TrailingBytes() counts them (zero padding alone is 0). False at the
    // end of the data (error errNone); on corrupt data, a frame cut short, or a window beyond
    // WindowLogLimit, with libzstd's own error text as message and its error
    // code as code; or with input's own record when input failed.
    bool Read(void* buffer, int& count) override;

    // The largest window accepted, as a power of two: the xz decoder's memory
    // limit (2 GiB, so 31, on a machine of 4 GiB or more).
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

    std::unique_ptr<ZSTD_DCtx, TFreeDecoder> decoder;
    EState state;
    ZSTD_inBuffer in;
    std::unique_ptr<unsigned char[]> inBuffer;
};
