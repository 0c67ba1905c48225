// CStreamReadFilterPlain: the decompressor of an uncompressed archive.
#pragma once

#include "StreamReadFilterBase.h"

// Passes the stream below through unchanged, so that a plain tar archive
// takes the same chain as a compressed one. Skip reads what it skips (the
// base's way): a seek in the file below would not notice an archive that
// ends inside a dropped member.
class CStreamReadFilterPlain : public CStreamReadFilterBase
{
public:
    explicit CStreamReadFilterPlain(IStreamRead* input) { SetInput(input); }

    // The input's result; its error record is copied on failure.
    bool Read(void* buffer, int& length) override;
};
