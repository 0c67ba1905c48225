// CStreamWriteFilterGzip: compresses what is written to it into gzip data.
#pragma once

#include <zlib.h>

#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterGzip : public CStreamWriteFilterBase
{
public:
    // --- construction
    // level: deflate level 0-9. Never fails; a failed init shows at Close.
    CStreamWriteFilterGzip(IStreamWrite* output, int level);
    ~CStreamWriteFilterGzip() override;  // Abort unless closed, then deflateEnd

    // --- writing
    // True: all count bytes taken and what deflate produced passed to output.
    // False: "Compression error", or output's own record.
    bool Write(const void* data, int count) override;
    // Writes the rest and the gzip trailer; output stays open. A second
    // Close adds nothing.
    bool Close() override;
    // Nothing more is written: what deflate holds is dropped with it.
    void Abort() override;

private:
    EEncodeStep Deflate(int flush, char* out, unsigned room, unsigned& produced);

    z_stream zStream;
    int status;  // last zlib result
    bool abandoned = false;
};
