// CStreamReadFilterGzip: reads gzip data from the stream below as plain data.
#pragma once

#include <zlib.h>

#include "StreamReadFilterBase.h"

class CStreamReadFilterGzip : public CStreamReadFilterBase
{
public:
    // --- construction
    explicit CStreamReadFilterGzip(IStreamRead* input);  // never fails; see Read
    ~CStreamReadFilterGzip() override;                   // ends the inflater, leaves input alone

    // --- reading
    // Fills the whole request whenever the data allows. False at the end of
    // the last member (error errNone), on corrupt or truncated data
    // ("Decompression error"), or with input's own record when input failed.
    bool Read(void* buffer, int& count) override;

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
    bool Refill(unsigned keep);
    void Fail();

    z_stream zStream;
    int status;  // last zlib result
    EState state;
    unsigned char inBuffer[inBufferSize];
};
