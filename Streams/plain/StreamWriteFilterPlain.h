// CStreamWriteFilterPlain: the compressor of an uncompressed archive.
#pragma once

#include "StreamWriteFilterBase.h"

// Passes what is written on unchanged, so that a plain tar archive is
// written through the same chain as a compressed one.
class CStreamWriteFilterPlain : public CStreamWriteFilterBase
{
public:
    explicit CStreamWriteFilterPlain(IStreamWrite* output) { SetOutput(output); }

    // The output's result; its error record is copied on failure.
    bool Write(const void* data, int length) override;
    bool Close() override;  // nothing of its own to finish
    void Abort() override;  // nothing of its own to drop

private:
    bool closed = false;
    bool abandoned = false;
};
