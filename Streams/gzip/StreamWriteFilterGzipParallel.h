// CStreamWriteFilterGzipParallel: compresses what is written to it into one
// gzip member, deflating 128 KiB chunks on several threads at once.
#pragma once

#include <memory>
#include <vector>

#include <zlib.h>

#include "OrderedJobs.h"
#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterGzipParallel : public CStreamWriteFilterBase
{
public:
    enum {
        chunkSize = 128 * 1024,     // uncompressed bytes deflated by one job
        dictionarySize = 32 * 1024  // the deflate window: what a chunk may refer back to
    };

    // --- construction
    // level: deflate level 0-9; threads: workers, at least 1; budget: not
    // owned, may be null, shared with the run's other engines. The bytes
    // written are the same for every thread count and budget. Never fails; a
    // level zlib rejects shows at Close.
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
    class CChunkJob;

    static const uint64_t jobMemory;  // the most one job in flight holds

    bool Submit(bool last);
    bool Collect(bool wait);
    void WriteResult(const CChunkJob& job);
    bool WriteOut(const void* data, unsigned length);
    void WriteTrailer();
    std::unique_ptr<CChunkJob> SpareJob();

    const int level;
    const int maxInFlight;    // jobs submitted and not yet collected, at most
    uLong crc;                // CRC-32 of the data whose compressed form is out
    unsigned long long size;  // bytes of that data
    bool headerWritten;
    bool initFailed;  // zlib refused the level: data is dropped, Close fails
    bool failed;      // error holds why; nothing more reaches output
    bool closed;
    std::unique_ptr<CChunkJob> filling;             // the chunk Write fills
    std::vector<std::unique_ptr<CChunkJob>> spare;  // collected jobs, for reuse
    COrderedJobs jobs;  // last: its workers are joined before the jobs above go
};
