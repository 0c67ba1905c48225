// CStreamReadFilterXzBlocks: reads xz data block by block and reports where
// each block lies, for an edit that copies untouched blocks.
#pragma once

#include <lzma.h>
#include <deque>
#include <memory>
#include <vector>

#include "OrderedJobs.h"
#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"
#include "XzBlockDecodeJob.h"

// The xz format delimits its blocks itself: a stream header, blocks (each a
// header, compressed data, padding and the check of its data), the index
// listing every block's sizes, and a footer; streams may follow one another
// with zero padding between them. This filter walks that structure with
// liblzma's block, index and stream-flag coders, so that it knows each
// block's byte extent, and checks the index and footer against the blocks
// it decoded.
//
// Reading otherwise behaves as CStreamReadFilterXz: concatenated streams
// read as one; zero bytes after a stream are padding; other bytes that
// start no stream end the data and are counted by TrailingBytes(); a block
// whose dictionary needs more than
// CMemoryBudget::DecoderLimit() fails; errors are "XZ
// Decompression error " and liblzma's result (10 for data cut short, 7 for
// data that is no xz stream); a failure of input keeps input's record.
// The first stream's check id is given to the map before any data; a block
// is reported as its last byte is delivered, unless some of its bytes went
// by in Skip.
//
// With more than one thread, blocks whose headers state their sizes are
// cut from the input whole and decoded on workers while this filter reads
// on (CXzBlockDecodeJob); their data, reports and errors still come out in
// file order, and a failure found ahead waits until the data before it
// is out. Other blocks are decoded here, once the workers' are delivered.
class CStreamReadFilterXzBlocks : public CStreamReadFilterBase
{
public:
    // --- construction
    // splice: not owned; may be null. threads: workers for the blocks that
    // state their sizes; 1 decodes everything on the reading thread.
    // budget: not owned, may be null; shared with the run's other engines.
    CStreamReadFilterXzBlocks(IStreamRead* input, ISpliceMap* splice, int threads = 1,
                              CMemoryBudget* budget = nullptr);
    ~CStreamReadFilterXzBlocks() override;

    // --- reading
    bool Read(void* buffer, int& count) override;
    bool Skip(long long count) override;

private:
    enum EState {
        stateStreamHeader,  // stream padding, a stream header, or the end
        stateBlockHeader,   // a block header or the index
        stateBlockData,
        stateIndex,
        stateFooter,
        stateEnded,
        stateFailed
    };
    enum { readChunk = 65536 };

    void Step(uint8_t* out, size_t room, size_t& produced);
    void StreamHeader();
    bool StartsStream();
    void EndBeforeTrailing();
    void BlockHeader();
    bool Parallel() const;
    void SubmitBlock();
    bool Busy() const { return jobs != nullptr && jobs->Outstanding() > 0; }
    bool CanReadAhead() const;
    uint64_t BlockJobMemory(uint64_t total) const;
    void TakeJob();
    size_t Deliver(uint8_t* out, size_t room);
    void BlockData(uint8_t* out, size_t room, size_t& produced);
    void Index();
    void Footer();
    bool Need(size_t count);
    void Take(size_t count);
    void Fail(int code);
    void FreeFilters();

    ISpliceMap* splice;  // not owned
    EState state = stateStreamHeader;
    std::vector<uint8_t> in;  // read, not yet taken
    size_t inPos = 0;
    long long taken = 0;      // file offset of in[inPos]
    bool inputEnded = false;
    bool anyStream = false;
    lzma_stream_flags streamFlags;
    lzma_index_hash* indexHash = nullptr;
    lzma_stream coder = LZMA_STREAM_INIT;
    lzma_block block;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    TSpliceBlock report;      // the block being decoded
    bool tainted = false;
    bool skipping = false;
    long long dataOffset = 0;   // data offset of the next block's first byte
    bool endReported = false;

    int threads;
    CMemoryBudget* budget;          // not owned; may be null
    bool waitingForMemory = false;  // a block's header waits for a job to be taken
    std::unique_ptr<COrderedJobs> jobs;  // started with the first block a worker can take
    std::deque<TSpliceBlock> queued;     // the reports of the jobs out, in order
    std::unique_ptr<CXzBlockDecodeJob> current;  // decoded, being delivered
    size_t currentPos = 0;
    bool currentTainted = false;
};
