// CStreamWriteGzipCheck: a gzip decoder as a write stream.
#include "StreamWriteGzipCheck.h"

#include "StreamWriteFilterEncode.h"

namespace {
// Large output: each isal_inflate call has a fixed cost of about 64 KiB of
// copying (its window), small against a few MiB.
const unsigned outChunk = 2 * 1024 * 1024;
}

// The scratch is not zeroed: ISA-L reads nothing there that it did not
// write first, and the pages are first touched on the thread that decodes.
CStreamWriteGzipCheck::CStreamWriteGzipCheck() : inflater(new inflate_state), out(new unsigned char[outChunk])
{
    isal_inflate_init(inflater.get());
    inflater->crc_flag = ISAL_GZIP;  // parses the header, checks the trailer
}

CStreamWriteGzipCheck::~CStreamWriteGzipCheck() {}

bool CStreamWriteGzipCheck::Fail()
{
    error = CompressionError(0);
    broken = true;
    return false;
}

// One inflate call into the scratch buffer; false on corrupt data, a wrong
// CRC-32 or size.
bool CStreamWriteGzipCheck::Step()
{
    inflater->next_out = out.get();
    inflater->avail_out = outChunk;
    int status = isal_inflate(inflater.get());
    decodedLength += outChunk - inflater->avail_out;
    decodedCrc = inflater->crc;  // ISA-L keeps the member's CRC-32 of what it wrote, to check the trailer
    if (inflater->block_state == ISAL_BLOCK_FINISH)
        ended = true;
    return status == ISAL_DECOMP_OK;
}

// ISA-L takes all input into its own buffers and may hold output beyond a
// full buffer, so it is called until it leaves room in the buffer.
bool CStreamWriteGzipCheck::Write(const void* data, int length)
{
    if (broken)
        return Fail();
    if (length <= 0)
        return true;
    if (ended)
        return Fail();
    inflater->next_in = static_cast<uint8_t*>(const_cast<void*>(data));  // ISA-L does not write to it
    inflater->avail_in = static_cast<uint32_t>(length);
    do {
        if (!Step())
            return Fail();
    } while (!ended && (inflater->avail_in > 0 || inflater->avail_out == 0));
    if (ended && inflater->avail_in > 0)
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
