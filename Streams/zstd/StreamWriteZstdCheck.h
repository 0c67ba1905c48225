// CStreamWriteZstdCheck: decodes zstd frames written to it, to check them.
#pragma once

#include <memory>
#include <vector>

#include <zstd.h>

#include "StreamWriteBase.h"

// A sink at the end of a chain. It accepts zstd frames one after another:
// corrupt data, a frame whose checksum is wrong or a window beyond
// CStreamReadFilterZstd::WindowLogLimit() fail Write ("Compression error";
// the data being checked is compressed output), and Close fails when no
// frame was written or the last one is incomplete. DecodedLength and
// DecodedCrc (CRC-32) say what the frames held, for comparison with the
// data meant to be compressed.
class CStreamWriteZstdCheck : public CStreamWriteBase
{
public:
    CStreamWriteZstdCheck();
    ~CStreamWriteZstdCheck() override;

    bool Write(const void* data, int length) override;
    bool Close() override;
    void Abort() override;  // later Write and Close fail

    long long DecodedLength() const { return decodedLength; }
    unsigned long DecodedCrc() const { return decodedCrc; }

private:
    struct TFreeDecoder
    {
        void operator()(ZSTD_DCtx* decoder) const { (void)ZSTD_freeDCtx(decoder); }
    };

    bool Fail();

    std::unique_ptr<ZSTD_DCtx, TFreeDecoder> decoder;
    bool inFrame = false;   // a frame has begun and not ended
    bool anyFrame = false;  // a frame has ended
    bool broken = false;
    long long decodedLength = 0;
    unsigned long decodedCrc = 0;
    std::vector<unsigned char> out;
};
