// CStreamReadFilterBZip2Blocks: reads bzip2 data block by block and reports
// where each block lies, for an edit that copies untouched blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"

// libbz2 does not tell where its blocks lie, so this filter finds them: a
// block starts with the 48-bit magic 0x314159265359 at any bit offset and
// runs to the next block magic or the stream's end marker 0x177245385090.
// Either pattern may also occur by chance inside a block's data, so a
// candidate end is only taken when the span up to it decodes as a whole
// block: it is wrapped in a private one-block stream (header, the span, end
// marker, the block's CRC) and libbz2 must decode it completely, checking
// the block CRC. When it does not, the next candidate is tried. A false end
// can therefore never cut a valid block, and each stream's combined CRC is
// checked against its blocks' CRCs as well.
//
// Reading otherwise behaves as CStreamReadFilterBZip2: concatenated streams
// read as one; corrupt, truncated or trailing non-bzip2 data is
// "Decompression error"; a failure of input keeps input's record. A block
// is decoded whole before its first byte is delivered; it is reported to
// the map (when one is given) as its last byte is delivered, unless some of
// its bytes went by in Skip.
class CStreamReadFilterBZip2Blocks : public CStreamReadFilterBase
{
public:
    // --- construction
    // splice: not owned; may be null.
    CStreamReadFilterBZip2Blocks(IStreamRead* input, ISpliceMap* splice);
    ~CStreamReadFilterBZip2Blocks() override {}

    // --- reading
    bool Read(void* buffer, int& count) override;
    bool Skip(long long count) override;

private:
    enum EState {
        stateHeader,   // a stream header (or the end of the data) is next, byte aligned
        stateMagic,    // a block magic or the end marker is next
        stateDeliver,  // delivering a decoded block
        stateEnded,
        stateFailed
    };

    void StreamHeader();
    void Magic();
    void Block();
    bool Need(long long end);
    bool NextCandidate(long long from, long long& at);
    bool DecodeSpan(long long start, long long end, uint32_t crc);
    void Deliver(char* buffer, int room, int& done);
    void Fail();
    const unsigned char* At(long long byte) const { return in.data() + (byte - inBase); }
    // The count bits at file bit offset fileBit, which must be held.
    uint64_t BitsAt(long long fileBit, int count) const;

    ISpliceMap* splice;  // not owned
    EState state = stateHeader;
    std::vector<unsigned char> in;  // file bytes from inBase on
    long long inBase = 0;
    bool inputEnded = false;
    long long bit = 0;       // file bit offset of what comes next
    int digit = 0;           // the current stream's block-size digit
    uint32_t combined = 0;   // the current stream's CRC so far
    bool anyStream = false;
    std::vector<unsigned char> out;  // the decoded block
    size_t outPos = 0;
    TSpliceBlock block;      // the decoded block's report
    bool tainted = false;    // some of its bytes went by in Skip
    bool skipping = false;
    long long dataOffset = 0;
};
