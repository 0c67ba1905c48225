// CStreamWriteFilterBZip2: bzip2 compression over libbz2.
#include "StreamWriteFilterBZip2.h"

#include <cstring>

CStreamWriteFilterBZip2::CStreamWriteFilterBZip2(IStreamWrite* out, int level)
{
    SetOutput(out);
    std::memset(&bzStream, 0, sizeof bzStream);
    status = BZ2_bzCompressInit(&bzStream, level, 0, 0);  // quiet, default work factor (30)
}

CStreamWriteFilterBZip2::~CStreamWriteFilterBZip2()
{
    Abort();                              // after a completed Close this does nothing
    (void)BZ2_bzCompressEnd(&bzStream);  // BZ_PARAM_ERROR after a failed init: nothing to end
}

// One libbz2 call. Writing: BZ_RUN_OK is the only success. Finishing:
// BZ_FINISH_OK means more to come, any other non-negative result the end.
EEncodeStep CStreamWriteFilterBZip2::Compress(int action, char* out, unsigned room, unsigned& produced)
{
    bzStream.next_out = out;
    bzStream.avail_out = room;
    status = BZ2_bzCompress(&bzStream, action);
    produced = room - bzStream.avail_out;
    bool failed = action == BZ_FINISH ? status < 0 : status != BZ_RUN_OK;
    if (failed) {
        error = CompressionError(0);
        return EEncodeStep::failed;
    }
    if (action == BZ_FINISH)
        return status == BZ_FINISH_OK ? EEncodeStep::more : EEncodeStep::done;
    return bzStream.avail_in > 0 ? EEncodeStep::more : EEncodeStep::done;
}

// Once status holds an error it has been reported (or Close reports it):
// the data is dropped.
bool CStreamWriteFilterBZip2::Write(const void* data, int count)
{
    if (abandoned)
        return RefuseAfterAbort(error);
    if (status < 0 || count <= 0)
        return true;
    bzStream.next_in = static_cast<char*>(const_cast<void*>(data));  // libbz2 does not write to it
    bzStream.avail_in = static_cast<unsigned>(count);
    return DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Compress(BZ_RUN, out, room, produced);
    });
}

// libbz2 answers a second BZ_FINISH with a sequence error; a finished
// stream is left as it is, so that the destructor's Close changes nothing.
bool CStreamWriteFilterBZip2::Close()
{
    if (status == BZ_STREAM_END)
        return true;
    if (abandoned)
        return RefuseAfterAbort(error);
    bzStream.avail_in = 0;
    return DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Compress(BZ_FINISH, out, room, produced);
    });
}

void CStreamWriteFilterBZip2::Abort()
{
    if (status != BZ_STREAM_END)
        abandoned = true;
}
