// CStreamReadFilterXz: reads xz data from the stream below as plain data.
#pragma once

#include <lzma.h>

#include "StreamReadFilterBase.h"

class CStreamReadFilterXz : public CStreamReadFilterBase
{
public:
    // --- construction
    explicit CStreamReadFilterXz(IStreamRead* input);  // never fails; see Read
    ~CStreamReadFilterXz() override;                   // ends the decoder, leaves input alone

    // --- reading
    // One liblzma step per call, so true may come with count 0; callers call
    // again. Concatenated xz streams read as one. False at the end of the
    // data (error errNone), on a decoder error ("XZ Decompression error "
    // and liblzma's result), or with input's own record when input failed.
    bool Read(void* buffer, int& count) override;

    // Most memory the decoder may take, from the machine's size.
    static uint64_t DecoderMemoryLimit();

private:
    // Where the decoder stands between two calls.
    enum EState {
        stateDecoding,  // liblzma wants more steps
        stateEnded,     // LZMA_STREAM_END: the data ended
        stateFailed     // an error is recorded
    };
    enum { inBufferSize = 16384 };

    lzma_action FillInput();

    lzma_stream lzmaStream;
    int status;  // last liblzma result
    EState state;
    uint8_t inBuffer[inBufferSize];
};
