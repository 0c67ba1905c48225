// CStreamWriteFilterBZip2: compresses what is written to it into bzip2 data; the
// tests' reference for the program's bzip2 writer.
#pragma once

#include <bzlib.h>

#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterBZip2 : public CStreamWriteFilterBase
{
public:
    // --- construction
    // level: block size in units of 100 000 bytes, 1-9. Never fails; a
    // failed init shows at Close.
    CStreamWriteFilterBZip2(IStreamWrite* output, int level);
    ~CStreamWriteFilterBZip2() override;  // Abort unless closed, then BZ2_bzCompressEnd

    // --- writing
    // True: all count bytes taken and what libbz2 produced passed to output.
    // False: "Compression error", or output's own record.
    bool Write(const void* data, int count) override;
    // Writes the last block and the stream trailer; output stays open. A
    // second Close adds nothing and succeeds.
    bool Close() override;
    // Nothing more is written: the block libbz2 holds is dropped with it.
    void Abort() override;

private:
    EEncodeStep Compress(int action, char* out, unsigned room, unsigned& produced);

    bz_stream bzStream;
    int status;  // last libbz2 result
    bool abandoned = false;
};
