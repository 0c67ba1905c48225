// CStreamWriteFilterXz: compresses what is written to it into xz data.
#pragma once

#include <lzma.h>

#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterXz : public CStreamWriteFilterBase
{
public:
    // --- construction
    // level: liblzma preset 0-9, check CRC64. Never fails; a failed init
    // shows at Close.
    CStreamWriteFilterXz(IStreamWrite* output, int level);
    ~CStreamWriteFilterXz() override;  // Close (result ignored), then lzma_end

    // --- writing
    // True: all count bytes taken and what liblzma produced passed to output.
    // False: "Compression error" with liblzma's result as code, or output's
    // own record.
    bool Write(const void* data, int count) override;
    // Writes the rest, the index and the stream footer; output stays open. A
    // second Close adds nothing and succeeds.
    bool Close() override;

private:
    EEncodeStep Code(lzma_action action, char* out, unsigned room, unsigned& produced);

    lzma_stream lzmaStream;
    int status;  // last liblzma result
};
