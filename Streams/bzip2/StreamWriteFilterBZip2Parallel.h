// CStreamWriteFilterBZip2Parallel: bzip2 compression of independent blocks on several threads, joined into one stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BZip2BlockCutter.h"
#include "BZip2BitWriter.h"
#include "BZip2BlockQueue.h"
#include "StreamWriteFilterBase.h"

class CStreamWriteFilterBZip2Parallel : public CStreamWriteFilterBase
{
public:
    // --- construction
    // level: block size in units of 100 000 bytes, 1-9 (another level fails
    // at the first Write or Close). threads: workers, at least 1. The bytes
    // written to output are the same for every thread count. Never fails; a
    // worker that cannot start leaves the work to the others (or to the
    // writing thread).
    // budget: not owned, may be null; shared with the run's other engines.
    CStreamWriteFilterBZip2Parallel(IStreamWrite* output, int level, int threads, CMemoryBudget* budget = nullptr);
    ~CStreamWriteFilterBZip2Parallel() override;  // Abort unless closed, then joins the workers

    // --- writing
    // True: all count bytes taken; blocks finished by then may have reached
    // output. False: "Compression error", or output's own record; every
    // later Write and Close fails with the same record.
    bool Write(const void* data, int count) override;
    // Compresses what is left, writes every block and the stream trailer;
    // output stays open. A second Close adds nothing and repeats the result.
    bool Close() override;
    // Waits for the blocks out on the workers and drops them with the one
    // being filled and the bits not yet passed on: no trailer.
    void Abort() override;

private:
    bool BlocksFailed();
    void PutHeaderOnce();
    bool WriteBlock(const unsigned char* data, uint64_t firstBit, uint64_t bitCount, uint32_t crc);
    bool Flush();
    bool Fail(const EStreamError& why);

    int level;
    CBZip2BlockCutter cutter;
    std::vector<unsigned char> block;  // input of the block being filled
    CBZip2BitWriter bits;  // the joined stream; complete bytes go to output
    uint32_t combinedCRC;
    bool headerWritten;
    bool closed;
    bool failed;
    CBZip2BlockQueue::TSink sink;  // WriteBlock
    CBZip2BlockQueue blocks;       // last: its workers are joined first
};
