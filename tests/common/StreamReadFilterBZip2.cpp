// CStreamReadFilterBZip2: bzip2 decoding over libbz2, stream after stream.
//
// bzip2 -d decodes concatenated streams (bzip2 -c a b, pbzip2 output) as one,
// and so does this filter: when a stream ends while more input follows, the
// decoder is started afresh on the bytes behind it. Bytes after a stream that
// do not start another one end the data, as bzip2 -d ignores trailing
// garbage; they are read to the end of the input and counted as trailing
// data (zero padding is not), for the layer above to judge: they may be a
// stream whose header was damaged.
#include "StreamReadFilterBZip2.h"

#include <cstring>

#include "ReadTrailing.h"

CStreamReadFilterBZip2::CStreamReadFilterBZip2(IStreamRead* in) : inputEnded(false), laterStream(false)
{
    SetInput(in);
    std::memset(&bzStream, 0, sizeof bzStream);
    status = BZ2_bzDecompressInit(&bzStream, 0, 0);  // quiet, fast (not small) decoder
    state = status == BZ_OK ? stateStream : stateNoDecoder;
}

CStreamReadFilterBZip2::~CStreamReadFilterBZip2()
{
    (void)BZ2_bzDecompressEnd(&bzStream);  // BZ_PARAM_ERROR when no decoder is left: nothing to end
}

void CStreamReadFilterBZip2::Fail()
{
    error = EStreamError(EStreamError::errStream, 0, "Decompression error");
    state = stateFailed;
}

// Makes sure the decoder has input, reading from input while it has none.
// False when input has no more: at its plain end, or after a failure of
// input, whose record is taken over.
bool CStreamReadFilterBZip2::MoreInput()
{
    while (bzStream.avail_in == 0 && !inputEnded) {
        int n = inBufferSize;
        if (input->Read(inBuffer, n)) {
            bzStream.next_in = inBuffer;
            bzStream.avail_in = static_cast<unsigned>(n);
        } else {
            inputEnded = true;
            if (input->GetReadError().Failed()) {
                error = input->GetReadError();
                state = stateFailed;
            }
        }
    }
    return bzStream.avail_in > 0;
}

// One decoder call. BZ_OK with room left means the decoder needs input; the
// decoder may still hold output with no input left, so input is read only
// then.
void CStreamReadFilterBZip2::Step()
{
    status = BZ2_bzDecompress(&bzStream);
    if (status == BZ_STREAM_END)
        NextStream();
    else if (status == BZ_DATA_ERROR_MAGIC && laterStream)
        EndBeforeTrailing(bzStream.total_in_lo32);  // what follows a stream is no stream
    else if (status != BZ_OK)
        Fail();
    else if (bzStream.avail_out > 0 && !MoreInput() && state == stateStream)
        EndOfInput();
}

// The input ended inside a stream: an error, unless the bytes since the last
// complete stream are too few for a stream header and so no stream, but
// trailing data.
void CStreamReadFilterBZip2::EndOfInput()
{
    if (laterStream && bzStream.total_in_lo32 < 4) {
        trailingBytes = bzStream.total_in_lo32;
        state = stateEnded;
    } else {
        Fail();
    }
}

// What follows a stream is no stream: the taken bytes that the decoder took
// for its header (beginning with a non-zero 'B'), the rest of the piece in
// hand and of the input are trailing data.
void CStreamReadFilterBZip2::EndBeforeTrailing(unsigned taken)
{
    trailingBytes = taken;
    bool read = ReadTrailing(inputEnded ? nullptr : input, bzStream.next_in, bzStream.avail_in, trailingBytes, error);
    state = read ? stateEnded : stateFailed;
    bzStream.avail_in = 0;
}

// A stream ended: the data ends with the input, or the next stream starts
// with the bytes that follow; when they do not begin with the 'B' of a
// stream header they are trailing data at once.
void CStreamReadFilterBZip2::NextStream()
{
    if (!MoreInput()) {
        if (state == stateStream)
            state = stateEnded;
        return;
    }
    if (bzStream.next_in[0] != 'B')
        return EndBeforeTrailing(0);
    (void)BZ2_bzDecompressEnd(&bzStream);  // leaves next_in and avail_in as they are
    status = BZ2_bzDecompressInit(&bzStream, 0, 0);  // counts total_in from 0 again
    laterStream = true;
    if (status != BZ_OK)
        Fail();
}

bool CStreamReadFilterBZip2::Read(void* buffer, int& count)
{
    if (state == stateNoDecoder)
        Fail();
    bzStream.next_out = static_cast<char*>(buffer);
    bzStream.avail_out = count > 0 ? static_cast<unsigned>(count) : 0;
    while (state == stateStream && bzStream.avail_out > 0)
        Step();
    count = static_cast<int>(bzStream.next_out - static_cast<char*>(buffer));
    if (state == stateFailed)
        return false;
    return count > 0 || state == stateStream;
}
