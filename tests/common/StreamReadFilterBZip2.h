// CStreamReadFilterBZip2: reads bzip2 data from the stream below as plain data; the
// tests' reference for the program's bzip2 reader.
#pragma once

#include <bzlib.h>

#include "StreamReadFilterBase.h"

class CStreamReadFilterBZip2 : public CStreamReadFilterBase
{
public:
    // --- construction
    explicit CStreamReadFilterBZip2(IStreamRead* input);  // never fails; see Read
    ~CStreamReadFilterBZip2() override;                   // ends the decoder, leaves input alone

    // --- reading
    // Fills the whole request whenever the data allows; concatenated bzip2
    // streams read as one. After a complete stream, bytes that do not start
    // another one end the data; TrailingBytes() counts them (zero padding
    // alone is 0). False at the
    // end of the data (error errNone), on corrupt or truncated data
    // ("Decompression error"), or with input's own record when input failed.
    bool Read(void* buffer, int& count) override;

private:
    // Where the decoder stands between two calls.
    enum EState {
        stateNoDecoder,  // BZ2_bzDecompressInit failed: the first Read fails
        stateStream,     // inside a bzip2 stream
        stateEnded,      // the data ended; input is not read again
        stateFailed      // an error is recorded; input is not read again
    };
    enum { inBufferSize = 16384 };

    void Step();
    void NextStream();
    void EndOfInput();
    void EndBeforeTrailing(unsigned taken);
    bool MoreInput();
    void Fail();

    bz_stream bzStream;
    int status;  // last libbz2 result
    EState state;
    bool inputEnded;  // input has reported the end of its data
    bool laterStream; // the decoder is past the first stream
    char inBuffer[inBufferSize];
};
