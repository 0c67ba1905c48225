// CStreamReadFilterGzip: reads gzip data from the stream below as plain data.
#pragma once

#include <zlib.h>

#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"

class CStreamReadFilterGzip : public CStreamReadFilterBase
{
public:
    // --- construction
    explicit CStreamReadFilterGzip(IStreamRead* input);  // never fails; see Read
    // The same, reporting every deflate block it decodes to splice (not
    // owned; may be null): inflate then stops at each block boundary.
    CStreamReadFilterGzip(IStreamRead* input, ISpliceMap* splice);
    ~CStreamReadFilterGzip() override;                   // ends the inflater, leaves input alone

    // --- reading
    // Fills the whole request whenever the data allows. False at the end of
    // the last member (error errNone; TrailingBytes() then counts what
    // followed it), on corrupt or truncated data
    // ("Decompression error"), or with input's own record when input failed.
    bool Read(void* buffer, int& count) override;
    // Blocks with skipped bytes are not reported: no copy could use them.
    bool Skip(long long count) override;

private:
    // Where the decoder stands between two calls.
    enum EState {
        stateNoInflater,  // inflateInit2 failed: the first Read fails
        stateMember,      // inside a gzip member
        stateNextMember,  // a member ended: does another one follow?
        stateEnded,       // the data ended; input is not read again
        stateFailed       // an error is recorded; input is not read again
    };
    enum { inBufferSize = 16384 };

    void StepMember();
    void StepNextMember();
    void EndBeforeTrailing();
    bool Refill(unsigned keep);
    void Fail();
    void TrackBlocks(unsigned produced);

    // Block reporting, used only with a splice map.
    ISpliceMap* splice = nullptr;
    long long bufferOffset = 0;     // file offset of inBuffer[0]
    long long dataOffset = 0;       // uncompressed bytes delivered so far, all members
    long long memberStart = 0;      // dataOffset where the current member's data began
    long long lastBoundary = -1;    // bit offset of the last block boundary seen
    bool inBlock = false;           // a block began at lastBoundary and has not ended
    bool skipping = false;          // inside Skip
    TSpliceBlock block;             // the block being decoded
    long long crcDone = 0;          // file offset up to which spanCrc has taken the bytes
    unsigned spanCrc = 0;           // CRC-32 of the block's bytes taken so far
    unsigned char lastByte = 0;     // the last byte inflate took

    z_stream zStream;
    int status;  // last zlib result
    EState state;
    unsigned char inBuffer[inBufferSize];
};
