// CDeflateChunkEncoder: deflates on several threads at once with libdeflate,
// in chunks whose output joins into one deflate stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <zlib.h>  // uLong: zlib's CRC-32 joins the chunks' CRCs

#include "DeflateSegmentEncoder.h"
#include "OrderedJobs.h"

class CDeflateChunkEncoder : public IDeflateSegmentEncoder
{
public:
    enum {
        chunkSize = 1024 * 1024  // uncompressed bytes deflated by one job, on their own
    };

    // --- construction
    // level: gzip level 1-9 (as gzip -N; see LibdeflateLevel); threads:
    // workers, at least 1; budget: not owned, may be null, shared with the
    // run's other engines. The bytes made are the same for every thread
    // count and budget. Never fails; a level outside 1-9, or a compressor
    // libdeflate cannot set up, shows in InitOk and fails Begin.
    CDeflateChunkEncoder(int level, int threads, CMemoryBudget* budget = nullptr);
    ~CDeflateChunkEncoder() override;  // Abort; every worker joined
    CDeflateChunkEncoder(const CDeflateChunkEncoder&) = delete;
    CDeflateChunkEncoder& operator=(const CDeflateChunkEncoder&) = delete;

    // --- a deflate stream or a part of one (see IDeflateSegmentEncoder)
    // Each returns false when a chunk failed (OutOfMemory tells whether for
    // want of memory) or sink refused; every later call fails too.
    bool Begin(const unsigned char* window, unsigned windowLength, int pendingCount, unsigned pendingValue) override;
    // Chunks finished by then have gone to sink, in order.
    bool Add(const unsigned char* data, size_t length, const TSink& sink) override;
    // Every chunk of the part has gone to sink.
    bool End(bool last, const TSink& sink) override;
    // Waits for the chunks out on the workers and drops them with the one
    // being filled: nothing more goes to a sink, and every later call fails.
    void Abort();

    // --- state
    bool InitOk() const { return initOk; }
    // The libdeflate level that gzip's level (1-9) is given; -1 outside.
    static int LibdeflateLevel(int level);
    // The most one job in flight holds at libdeflate level libdeflateLevel.
    static uint64_t JobMemory(int libdeflateLevel);
    bool OutOfMemory() const { return outOfMemory; }
    // CRC-32 and size of the data of the part under way (or just ended)
    // whose output has gone to sink.
    uLong PartCrc() const { return crc; }
    unsigned long long PartSize() const { return size; }

private:
    class CChunkJob;

    bool Submit(bool last, const TSink& sink);
    bool Collect(bool wait, const TSink* sink);
    std::unique_ptr<CChunkJob> SpareJob();

    const int level;         // libdeflate's
    const uint64_t jobMemory;
    const int maxInFlight;  // jobs submitted and not yet collected, at most
    uLong crc;              // see PartCrc
    unsigned long long size;
    bool initOk;
    bool failed = false;
    bool outOfMemory = false;
    std::unique_ptr<CChunkJob> filling;             // the chunk Add fills
    std::vector<std::unique_ptr<CChunkJob>> spare;  // collected jobs, for reuse
    COrderedJobs jobs;  // last: its workers are joined before the jobs above go
};
