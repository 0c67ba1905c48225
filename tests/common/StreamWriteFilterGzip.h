// CStreamWriteFilterGzip: compresses what is written to it into gzip data
// with zlib's own gzip writer on one thread: the reference the tests and
// benchmarks hold the program's gzip writers against.
#pragma once

#include <cstring>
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

inline CStreamWriteFilterGzip::CStreamWriteFilterGzip(IStreamWrite* out, int level)
{
    SetOutput(out);
    std::memset(&zStream, 0, sizeof zStream);
    // Window bits 15 + 16: 32 KiB window, gzip header and trailer.
    status = deflateInit2(&zStream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
}

inline CStreamWriteFilterGzip::~CStreamWriteFilterGzip()
{
    Abort();                     // after a completed Close this does nothing
    (void)deflateEnd(&zStream);  // Z_STREAM_ERROR after a failed init: nothing to end
}

// One deflate call. Writing: Z_OK is the only success. Finishing: Z_OK means
// more to come, Z_STREAM_END the trailer is out.
inline EEncodeStep CStreamWriteFilterGzip::Deflate(int flush, char* out, unsigned room, unsigned& produced)
{
    zStream.next_out = reinterpret_cast<Bytef*>(out);
    zStream.avail_out = room;
    status = deflate(&zStream, flush);
    produced = room - zStream.avail_out;
    bool failed = flush == Z_FINISH ? status < 0 : status != Z_OK;
    if (failed) {
        error = CompressionError(0);
        return EEncodeStep::failed;
    }
    if (flush == Z_FINISH)
        return status == Z_STREAM_END ? EEncodeStep::done : EEncodeStep::more;
    return zStream.avail_in > 0 ? EEncodeStep::more : EEncodeStep::done;
}

// Once status holds an error it has been reported (or Close reports it):
// the data is dropped.
inline bool CStreamWriteFilterGzip::Write(const void* data, int count)
{
    if (abandoned)
        return RefuseAfterAbort(error);
    if (status < 0 || count <= 0)
        return true;
    zStream.next_in = static_cast<Bytef*>(const_cast<void*>(data));  // zlib does not write to it
    zStream.avail_in = static_cast<uInt>(count);
    return DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Deflate(Z_NO_FLUSH, out, room, produced);
    });
}

inline bool CStreamWriteFilterGzip::Close()
{
    if (abandoned)
        return RefuseAfterAbort(error);
    zStream.avail_in = 0;
    return DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Deflate(Z_FINISH, out, room, produced);
    });
}

inline void CStreamWriteFilterGzip::Abort()
{
    if (status != Z_STREAM_END)
        abandoned = true;
}
