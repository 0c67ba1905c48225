// The drive loop that the compressing write filters share: step the encoder,
// pass what it produced on to the stream below.
#pragma once

#include "StreamInterfaces.h"

// What one encoder step reported.
enum class EEncodeStep {
    more,   // step again: input remains, or the encoder has more to finish
    done,   // all input taken (writing) or the compressed stream complete (closing)
    failed  // the encoder failed; the step has recorded the error
};

enum { encodeBufferSize = 16384 };

// The record of an encoder failure; code is 0, or liblzma's result for xz.
inline EStreamError CompressionError(int code)
{
    return EStreamError(EStreamError::errStream, code, "Compression error");
}

// Runs step until it reports done or failed. The output gathers in a buffer
// on the stack and goes to output in pieces of at most 16384 bytes: each
// full buffer, then the rest when the step reports done, so that everything
// the encoder produced during the call has reached output when it returns.
//
//   EEncodeStep step(char* out, unsigned room, unsigned& produced)
//     on entry  out, room = the free part of the buffer, room > 0
//     on return produced = bytes placed at out
//
// Returns true after done. False after failed (the step's record stands) or
// when output->Write fails (output's own record is copied into error).
template <class TStep>
bool DriveEncoder(IStreamWrite& output, EStreamError& error, TStep step)
{
    char buffer[encodeBufferSize];
    unsigned used = 0;
    for (;;) {
        unsigned produced = 0;
        EEncodeStep verdict = step(buffer + used, encodeBufferSize - used, produced);
        if (verdict == EEncodeStep::failed)
            return false;
        used += produced;
        bool flush = used == encodeBufferSize || (verdict == EEncodeStep::done && used > 0);
        if (flush && !output.Write(buffer, static_cast<int>(used))) {
            error = output.GetWriteError();
            return false;
        }
        if (flush)
            used = 0;
        if (verdict == EEncodeStep::done)
            return true;
    }
}
