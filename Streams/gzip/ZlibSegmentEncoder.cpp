// CZlibSegmentEncoder: raw deflate with a preset window and primed bits.
#include "ZlibSegmentEncoder.h"

#include <cstring>

namespace {
const unsigned outChunk = 65536;
}

CZlibSegmentEncoder::CZlibSegmentEncoder(int level)
{
    std::memset(&zStream, 0, sizeof zStream);
    status = deflateInit2(&zStream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}

CZlibSegmentEncoder::~CZlibSegmentEncoder()
{
    (void)deflateEnd(&zStream);  // Z_STREAM_ERROR after a failed init: nothing to end
}

// Raw deflate accepts a dictionary and primed bits before its first call;
// the dictionary only serves matches, the primed bits start the output.
bool CZlibSegmentEncoder::Begin(const unsigned char* window, unsigned windowLength, int pendingCount,
                                unsigned pendingValue)
{
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return false;
    status = deflateReset(&zStream);
    if (status == Z_OK && windowLength > 0)
        status = deflateSetDictionary(&zStream, window, windowLength);
    if (status == Z_OK && pendingCount > 0)
        status = deflatePrime(&zStream, pendingCount, static_cast<int>(pendingValue));
    return status == Z_OK;
}

bool CZlibSegmentEncoder::Add(const unsigned char* data, size_t length, const TSink& sink)
{
    while (length > 0) {
        uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        zStream.next_in = const_cast<Bytef*>(data);  // zlib does not write to it
        zStream.avail_in = piece;
        if (!Run(Z_NO_FLUSH, sink))
            return false;
        data += piece;
        length -= piece;
    }
    return true;
}

bool CZlibSegmentEncoder::End(bool last, const TSink& sink)
{
    zStream.avail_in = 0;
    return Run(last ? Z_FINISH : Z_SYNC_FLUSH, sink);
}

// Deflates until all input is taken and, for a flush, all output is out:
// deflate has finished a flush when it leaves room in the output buffer.
bool CZlibSegmentEncoder::Run(int flush, const TSink& sink)
{
    out.resize(outChunk);
    for (;;) {
        zStream.next_out = out.data();
        zStream.avail_out = outChunk;
        status = deflate(&zStream, flush);
        if (status == Z_STREAM_ERROR || (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR))
            return false;
        size_t produced = outChunk - zStream.avail_out;
        if (produced > 0 && !sink(out.data(), produced))
            return false;
        if (flush == Z_FINISH) {
            if (status == Z_STREAM_END)
                return true;
        } else if (zStream.avail_in == 0 && zStream.avail_out > 0) {
            return true;
        }
    }
}
