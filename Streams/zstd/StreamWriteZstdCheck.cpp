// CStreamWriteZstdCheck: a zstd decoder as a write stream.
#include "StreamWriteZstdCheck.h"

#include <zlib.h>

#include "StreamReadFilterZstd.h"
#include "StreamWriteFilterEncode.h"

namespace {
const size_t outChunk = 65536;
}

CStreamWriteZstdCheck::CStreamWriteZstdCheck() : decoder(ZSTD_createDCtx()), out(outChunk)
{
    broken = !decoder || ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax,
                                                             CStreamReadFilterZstd::WindowLogLimit()));
}

CStreamWriteZstdCheck::~CStreamWriteZstdCheck() {}

bool CStreamWriteZstdCheck::Fail()
{
    error = CompressionError(0);
    broken = true;
    return false;
}

// The decoder may hold output after taking all input, so it is called
// until it leaves room in the buffer. It stops at the end of each frame;
// the next call starts the next one.
bool CStreamWriteZstdCheck::Write(const void* data, int length)
{
    if (broken)
        return Fail();
    if (length <= 0)
        return true;
    ZSTD_inBuffer in{data, static_cast<size_t>(length), 0};
    ZSTD_outBuffer buffer{out.data(), out.size(), 0};
    do {
        buffer.pos = 0;
        size_t result = ZSTD_decompressStream(decoder.get(), &buffer, &in);
        if (ZSTD_isError(result))
            return Fail();
        decodedCrc = crc32_z(decodedCrc, out.data(), buffer.pos);
        decodedLength += static_cast<long long>(buffer.pos);
        inFrame = result != 0;
        anyFrame = anyFrame || result == 0;
    } while (in.pos < in.size || buffer.pos == buffer.size);
    return true;
}

bool CStreamWriteZstdCheck::Close()
{
    if (broken || inFrame || !anyFrame)
        return Fail();
    return true;
}

void CStreamWriteZstdCheck::Abort() { broken = true; }
