// CInflateShadow: zlib's view of a member's first bytes.
#include "InflateShadow.h"

#include <cstring>

namespace {
const int rawDeflate = -15;  // no zlib or gzip wrapper: the filter parses the gzip header
}

void CInflateShadow::TEnd::operator()(z_stream* z) const
{
    (void)inflateEnd(z);
    delete z;
}

CInflateShadow::CInflateShadow() = default;
CInflateShadow::~CInflateShadow() = default;

void CInflateShadow::Start()
{
    ended = false;
    produced = 0;
    if (stream) {
        ok = inflateReset(stream.get()) == Z_OK;
        return;
    }
    auto* z = new z_stream;
    std::memset(z, 0, sizeof *z);
    if (inflateInit2(z, rawDeflate) != Z_OK) {
        delete z;
        ok = false;  // no memory for zlib: the member cannot be vouched for
        return;
    }
    stream.reset(z);
    ok = true;
}

bool CInflateShadow::Feed(const unsigned char* data, size_t length)
{
    // The output is only counted: the bytes fed are those over which ISA-L
    // decoded nothing, so there is little of it, if any.
    unsigned char scratch[4096];
    z_stream* z = stream.get();
    while (ok && !ended && length > 0) {
        uInt chunk = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        z->next_in = const_cast<unsigned char*>(data);  // zlib does not write to it
        z->avail_in = chunk;
        z->next_out = scratch;
        z->avail_out = sizeof scratch;
        int status = inflate(z, Z_NO_FLUSH);
        produced += sizeof scratch - z->avail_out;
        size_t used = chunk - z->avail_in;
        data += used;
        length -= used;
        if (status == Z_STREAM_END)
            ended = true;
        else if (status != Z_OK && status != Z_BUF_ERROR)
            ok = false;
        else if (used == 0 && z->avail_out != 0)
            ok = false;  // no progress with input and room: cannot happen, refuse rather than spin
    }
    return ok;
}
