// CStreamWriteFilterZstd: compresses what is written to it into zstd frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <zstd.h>
#include <zstd_errors.h>

#include "MemoryBudget.h"
#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterZstd : public CStreamWriteFilterBase
{
public:
    // Uncompressed bytes per frame; see the .cpp for why this size.
    static constexpr uint64_t defaultFrameSize = 32ULL << 20;

    // --- construction
    // level: zstd level (the zstd tool's default is 3); threads: libzstd's
    // workers, at least 1. The data is cut into independent frames of
    // frameSize bytes, each with its content checksum. The bytes written
    // depend on level and frameSize only, never on threads. Never fails; a
    // failed init shows at Close.
    // budget: not owned, may be null; see the .cpp.
    CStreamWriteFilterZstd(IStreamWrite* output, int level, int threads, uint64_t frameSize = defaultFrameSize,
                           CMemoryBudget* budget = nullptr);
    ~CStreamWriteFilterZstd() override;  // Abort unless closed; freeing the encoder joins its workers

    // --- writing
    // True: all count bytes taken and what libzstd produced passed to output.
    // False: "Compression error" with libzstd's error code, or output's own
    // record; every later Write fails too. After Close: "Compression error"
    // (code 0).
    bool Write(const void* data, int count) override;
    // Ends the open frame, if any, and passes all that libzstd made to
    // output, the bytes held back too; the next Write starts a new frame,
    // whose frameSize counts from there. For a writer that puts other
    // frames between these. Fails as Write does.
    bool EndFrame();
    // Ends the last frame; output stays open. A second Close adds nothing and
    // returns what the first did.
    bool Close() override;
    // Frees the encoder at once (which joins its workers): the open frame
    // is never ended, what libzstd holds never written.
    void Abort() override;

private:
    struct TFreeEncoder
    {
        void operator()(ZSTD_CCtx* encoder) const { (void)ZSTD_freeCCtx(encoder); }
    };

    // Passes what libzstd makes on to output, all but its last bytes.
    class CHoldBack;

    bool Compress(ZSTD_inBuffer& in, ZSTD_EndDirective mode);
    bool EndAndPass(bool empty);
    EEncodeStep Step(ZSTD_inBuffer& in, ZSTD_EndDirective mode, char* out, unsigned room, unsigned& produced);
    bool Fail(size_t result);
    static uint64_t WorkerMemory(int level, uint64_t frameSize);

    std::unique_ptr<ZSTD_CCtx, TFreeEncoder> encoder;
    std::unique_ptr<CHoldBack> tail;
    const uint64_t frameSize;
    uint64_t inFrame;    // bytes taken into the frame not yet ended
    bool anyFrame;       // a frame has been ended
    size_t initResult;   // libzstd's error when the set-up failed, else 0
    bool failed;         // error holds why; nothing more reaches output
    bool closed;
    CMemoryBudget::CTicket memory;  // what the workers hold
};
