// CStreamWriteFilterGzipParallel: compresses what is written to it into one
// gzip member, deflating 1 MiB chunks on several threads at once.
#pragma once

#include "DeflateChunkEncoder.h"
#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterGzipParallel : public CStreamWriteFilterBase
{
public:
    enum {
        chunkSize = CDeflateChunkEncoder::chunkSize  // uncompressed bytes deflated by one job
    };

    // --- construction
    // level: gzip level 1-9; threads: workers, at least 1; budget: not
    // owned, may be null, shared with the run's other engines. The bytes
    // written are the same for every thread count and budget. Never fails; a
    // level the encoder rejects shows at Close.
    CStreamWriteFilterGzipParallel(IStreamWrite* output, int level, int threads, CMemoryBudget* budget = nullptr);
    ~CStreamWriteFilterGzipParallel() override;  // Abort unless closed; every worker joined

    // --- writing
    // True: all count bytes taken; the chunks compressed so far have reached
    // output in order. False: "Compression error", or output's own record;
    // every later Write fails too. After Close: "Compression error".
    bool Write(const void* data, int count) override;
    // Compresses the rest, writes it and the gzip trailer; output stays open.
    // A second Close adds nothing and returns what the first did.
    bool Close() override;
    // Waits for the chunks out on the workers and drops them with the one
    // being filled: nothing more reaches output, no trailer.
    void Abort() override;

private:
    bool EncoderFailed();
    bool WritePiece(const unsigned char* data, size_t length);
    bool WriteOut(const void* data, size_t length);

    const int level;
    bool headerWritten = false;
    bool failed = false;  // error holds why; nothing more reaches output
    bool closed = false;
    CDeflateChunkEncoder::TSink sink;  // WritePiece
    CDeflateChunkEncoder deflater;     // last: its workers are joined first
};
