// CStreamWriteFilterGzipParallel: gzip compression on every core, pigz's way.
//
// The deflate data is CDeflateChunkEncoder's: 1 MiB chunks, each deflated
// on its own by libdeflate on a worker, joined in order into one deflate
// stream (see DeflateChunkEncoder.cpp), so the output depends on the data
// alone, never on the thread count.
//
// The member. The filter writes one 10-byte gzip header (GzipMember: as
// zlib writes it), with the first piece of deflate data, the pieces in
// chunk order, and the trailer: the CRC-32 of all the data (the encoder
// joins the chunks' CRCs, computed on the workers) and its size modulo
// 2^32. One member, so every gzip reader, including those that stop after
// the first member, reads all the data.
//
// Errors. A deflate failure is "Compression error", a job that ran out of
// memory "out of memory", a failure of output is output's own record.
// Either stops all writing: the jobs still out are run and dropped, and
// every later Write fails. Close finishes the member or reports the error.
// Abort, and the destructor of a filter not closed, drop the member
// unfinished: the jobs out are run and dropped, no trailer is written.
#include "StreamWriteFilterGzipParallel.h"

#include <algorithm>

#include "GzipMember.h"

CStreamWriteFilterGzipParallel::CStreamWriteFilterGzipParallel(IStreamWrite* out, int level, int threads,
                                                               CMemoryBudget* budget)
    : level(level), deflater(level, threads, budget)
{
    SetOutput(out);
    sink = [this](const unsigned char* data, size_t length) { return WritePiece(data, length); };
    (void)deflater.Begin(nullptr, 0, 0, 0);  // a level the encoder refused shows at Close
}

CStreamWriteFilterGzipParallel::~CStreamWriteFilterGzipParallel()
{
    Abort();  // after Close this does nothing
}

// The encoder stopped: output's record is already in error when output
// refused.
bool CStreamWriteFilterGzipParallel::EncoderFailed()
{
    if (!failed)
        error = deflater.OutOfMemory() ? EStreamError::OutOfMemory() : CompressionError(0);
    failed = true;
    return false;
}

bool CStreamWriteFilterGzipParallel::Write(const void* data, int count)
{
    if (failed)
        return false;
    if (closed) {
        error = CompressionError(0);  // the member is complete: nothing may follow
        return false;
    }
    if (!deflater.InitOk() || count <= 0)
        return true;  // Close reports a failed init
    return deflater.Add(static_cast<const unsigned char*>(data), static_cast<size_t>(count), sink) || EncoderFailed();
}

bool CStreamWriteFilterGzipParallel::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (failed)
        return false;
    if (!deflater.End(true, sink))
        return EncoderFailed();
    unsigned char trailer[gzipmember::trailerBytes];
    gzipmember::MakeTrailer(trailer, deflater.PartCrc(), deflater.PartSize());
    return WriteOut(trailer, sizeof trailer);
}

void CStreamWriteFilterGzipParallel::Abort()
{
    if (!BeginAbort(closed, failed))
        return;
    deflater.Abort();
}

// One chunk's deflate data; the header goes out before the first.
bool CStreamWriteFilterGzipParallel::WritePiece(const unsigned char* data, size_t length)
{
    if (!headerWritten) {
        unsigned char header[gzipmember::headerBytes];
        gzipmember::MakeHeader(header, level);
        headerWritten = true;
        if (!WriteOut(header, sizeof header))
            return false;
    }
    return WriteOut(data, length);
}

// Passes data to output in pieces of at most encodeBufferSize bytes, as the
// other compressing filters do. A failure of output is kept in error.
bool CStreamWriteFilterGzipParallel::WriteOut(const void* data, size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        size_t piece = std::min(length, static_cast<size_t>(encodeBufferSize));
        if (!output->Write(p, static_cast<int>(piece))) {
            error = output->GetWriteError();
            failed = true;
            return false;
        }
        p += piece;
        length -= piece;
    }
    return true;
}
