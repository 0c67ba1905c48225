// CBZip2BlockDecodeJob: one item of the bzip2 block reader's pipeline, most
// often a located block decoded on a worker thread.
#pragma once

#include <cstdint>
#include <vector>

#include "OrderedJobs.h"
#include "StreamError.h"

// The reader's scanner walks the compressed data ahead of what it delivers
// and turns each thing it meets into a job, in order: a block to decode
// (its span wrapped in a private one-block stream, see
// CStreamReadFilterBZip2Blocks), the start or end of a stream, the end of
// the data, or an error. Only block jobs do work in Run.
class CBZip2BlockDecodeJob : public COrderedJobs::CJob
{
public:
    enum EKind { kindBlock, kindStreamStart, kindStreamEnd, kindEnd, kindError };

    explicit CBZip2BlockDecodeJob(EKind kind) : kind(kind) {}
    void Run() override;

    // Wraps the count bits at bit offset offset of span in a private stream
    // ("BZh", digit, the span, the end marker, crc as the stream's CRC).
    static void Wrap(const unsigned char* span, int offset, long long count, int digit, uint32_t crc,
                     std::vector<unsigned char>& stream);
    // True when stream decodes completely and exactly, into out, in at most
    // limit bytes.
    static bool Decode(const std::vector<unsigned char>& stream, std::vector<unsigned char>& out, size_t limit);
    // The most a block of a stream with this digit decodes to.
    static size_t MaxOutput(int digit);
    // The most a block job of a stream with this digit holds, from its span
    // to its decoded data.
    static uint64_t Memory(int digit);

    EKind kind;
    long long bitStart = 0;  // block: its extent; stream start: the header's first bit
    long long bitEnd = 0;
    uint32_t crc = 0;        // block: its CRC; stream end: the stored stream CRC
    int digit = 0;           // block, stream start: the stream's block-size digit
    unsigned spanCrc = 0;    // block: CRC-32 of its bytes
    std::vector<unsigned char> stream;  // block: the private stream
    std::vector<unsigned char> out;     // block: its data, after Run
    bool decoded = false;               // block: Run succeeded
    EStreamError failure;               // error: why
};
