// CStreamWriteGzipCheck: decodes gzip data written to it, to check it.
#pragma once

#include <memory>

#include <isa-l/igzip_lib.h>

#include "StreamWriteBase.h"

// A sink at the end of a chain. It accepts exactly one complete gzip
// member: corrupt data, a second member or any byte after the member fail
// Write ("Compression error"; the data being checked is compressed output),
// and Close fails when the member is incomplete. zlib checks the member's
// CRC-32 and size against what it decoded; DecodedLength and DecodedCrc say
// what that was, for comparison with the data meant to be compressed.
class CStreamWriteGzipCheck : public CStreamWriteBase
{
public:
    CStreamWriteGzipCheck();
    ~CStreamWriteGzipCheck() override;

    bool Write(const void* data, int length) override;
    bool Close() override;
    void Abort() override;  // later Write and Close fail

    long long DecodedLength() const { return decodedLength; }
    unsigned long DecodedCrc() const { return decodedCrc; }

private:
    bool Fail();
    bool Step();

    std::unique_ptr<inflate_state> inflater;  // large (about 100 KiB): on the heap
    bool ended = false;
    bool broken = false;
    long long decodedLength = 0;
    unsigned long decodedCrc = 0;
    std::unique_ptr<unsigned char[]> out;  // decoded data, dropped
};
