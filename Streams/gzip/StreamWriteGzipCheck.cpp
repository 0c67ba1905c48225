// CStreamWriteGzipCheck: a gzip decoder as a write stream.
#include "StreamWriteGzipCheck.h"

#include <cstring>

#include "StreamWriteFilterEncode.h"

namespace {
const unsigned outChunk = 65536;
}

CStreamWriteGzipCheck::CStreamWriteGzipCheck() : out(outChunk)
{
    std::memset(&zStream, 0, sizeof zStream);
    status = inflateInit2(&zStream, 15 + 16);  // gzip wrapper only
    broken = status != Z_OK;
}

CStreamWriteGzipCheck::~CStreamWriteGzipCheck()
{
    (void)inflateEnd(&zStream);  // Z_STREAM_ERROR after a failed init: nothing to end
}

bool CStreamWriteGzipCheck::Fail()
{
    error = CompressionError(0);
    broken = true;
    return false;
}

// One inflate call into the scratch buffer; false on corrupt data.
bool CStreamWriteGzipCheck::Step()
{
    zStream.next_out = out.data();
    zStream.avail_out = outChunk;
    status = inflate(&zStream, Z_NO_FLUSH);
    unsigned produced = outChunk - zStream.avail_out;
    decodedCrc = crc32(decodedCrc, out.data(), produced);
    decodedLength += produced;
    if (status == Z_STREAM_END)
        ended = true;
    return status == Z_OK || status == Z_BUF_ERROR || status == Z_STREAM_END;
}

// inflate may hold output after taking all input, so it is called until
// it leaves room in the buffer.
bool CStreamWriteGzipCheck::Write(const void* data, int length)
{
    if (broken)
        return Fail();
    if (length <= 0)
        return true;
    if (ended)
        return Fail();
    zStream.next_in = static_cast<Bytef*>(const_cast<void*>(data));  // zlib does not write to it
    zStream.avail_in = static_cast<uInt>(length);
    do {
        if (!Step())
            return Fail();
    } while (!ended && (zStream.avail_in > 0 || zStream.avail_out == 0));
    if (ended && zStream.avail_in > 0)
        return Fail();
    return true;
}

bool CStreamWriteGzipCheck::Close()
{
    if (broken || !ended)
        return Fail();
    return true;
}

void CStreamWriteGzipCheck::Abort()
{
    if (!ended)
        broken = true;
}
