// CBZip2BlockJob: one bzip2 block compressed on a worker, as a stream of its own.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrderedJobs.h"

// One block: its input, compressed as a stream of its own, and where in that
// stream the block lies. Run touches only these members.
//
// Job objects are used again for later blocks (the writing thread keeps the
// ones it has taken back), and so is the memory libbz2 asks for: a
// compressor's two arrays of 4 bytes per block byte are kept by the job
// between blocks instead of being mapped and zeroed afresh for every block,
// which cost about a tenth more CPU time than bzip2 itself. Each job in
// flight thus holds one compressor's memory (bzip2 -6: 5 MB).
//
// A job made to check decodes its private stream again on the worker and
// compares the result with its input: a block that replaces old data in an
// archive is never taken on trust.
class CBZip2BlockJob : public COrderedJobs::CJob
{
public:
    // level: 1-9; check: decode the block again (see above).
    explicit CBZip2BlockJob(int level, bool check = false) : level(level), check(check) {}
    ~CBZip2BlockJob() override;
    CBZip2BlockJob(const CBZip2BlockJob&) = delete;
    CBZip2BlockJob& operator=(const CBZip2BlockJob&) = delete;

    // The most a job of the level holds while it is out, for inputBytes of
    // input (check: with what decoding it again takes).
    static uint64_t JobMemory(int level, size_t inputBytes, bool check = false);

    // Takes data as the next block's input; data gets the buffer of the
    // block before (emptied), to be filled again. An input buffer of more
    // than keepCapacity bytes (long runs) is freed once compressed.
    void Refill(std::vector<unsigned char>& data, size_t keepCapacity);
    void Run() override;

    size_t InputBytes() const { return inputBytes; }

    std::vector<unsigned char> compressed;  // the private one-block stream
    uint64_t blockBits = 0;                 // the block: this many bits from bit 32 of compressed
    uint32_t blockCRC = 0;
    bool ok = false;                        // compressed, the block found in it (and checked)

private:
    // A piece of memory libbz2 asked for, kept for the next block.
    struct TArea
    {
        void* memory;
        size_t size;
        bool inUse;
    };

    static void* Allocate(void* job, int items, int size);
    static void Release(void* job, void* memory);
    void UseAreas(bz_stream& stream);
    bool Compress();
    bool LocateBlock();
    bool Decodes();

    std::vector<unsigned char> input;
    size_t inputBytes = 0;
    size_t keepInput = 0;
    int level;
    bool check;
    std::vector<unsigned char> decoded;  // the private stream decoded again, with check
    std::vector<TArea> areas;
};
