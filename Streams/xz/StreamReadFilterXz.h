// CStreamReadFilterXz: reads xz data from the stream below as plain data.
#pragma once

#include <cstdint>

#include <lzma.h>

#include "MemoryBudget.h"
#include "StreamReadFilterBase.h"

class CStreamReadFilterXz : public CStreamReadFilterBase
{
public:
    // --- construction
    // threads: liblzma's multi-threaded decoder decodes up to this many
    // blocks at once, when the blocks record their sizes (as multi-threaded
    // writers make them); the data read is the same for any thread count.
    // budget: not owned, may be null; the decoder's threads plan with its
    // share for a coder (CMemoryBudget::CoderShare). Never fails; see Read.
    CStreamReadFilterXz(IStreamRead* input, int threads, CMemoryBudget* budget = nullptr);
    explicit CStreamReadFilterXz(IStreamRead* input);       // one thread
    ~CStreamReadFilterXz() override;  // ends the decoder and joins its threads, leaves input alone

    // --- reading
    // One liblzma step per call, so true may come with count 0; callers call
    // again. Concatenated xz streams read as one; zero bytes after a stream
    // are padding; other bytes that do not start a stream end the data, and
    // TrailingBytes() counts them. False at the end of the data (error
    // errNone), on a decoder error ("XZ
    // Decompression error " and liblzma's result), or with input's own
    // record when input failed.
    bool Read(void* buffer, int& count) override;

private:
    // Where the decoder stands between two calls.
    enum EState {
        stateStream,      // inside an xz stream: liblzma wants more steps
        stateNextStream,  // a stream ended: does another one follow?
        stateEnded,       // the data ended; input is not read again
        stateFailed       // an error is recorded
    };
    enum { inBufferSize = 16384 };

    void StartDecoder();
    void StepNextStream();
    void EndBeforeTrailing();
    bool Refill(size_t keep);
    lzma_action FillInput();
    void Fail(int result);

    lzma_stream lzmaStream;
    int status;  // last liblzma result
    uint32_t threads;
    uint64_t threadingLimit;        // memory the decoder's threads keep within
    CMemoryBudget::CTicket memory;  // that much of the budget, held
    EState state;
    uint8_t inBuffer[inBufferSize];
};
