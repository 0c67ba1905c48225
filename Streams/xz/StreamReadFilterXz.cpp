// CStreamReadFilterXz: xz decoding over liblzma, one library step per Read.
//
// The decoder is liblzma's multi-threaded one, set up for one stream at a
// time (no LZMA_CONCATENATED), so that the filter sees where each stream
// ends. What follows decides, as for gzip: zero bytes are stream padding
// (and the NUL blocks some writers add) and are skipped; the xz magic starts
// another stream, for which the decoder is set up again; nothing ends the
// data; anything else ends it too, and is read to the end of the input and
// counted as trailing data for the layer above to judge (it may be a stream
// whose magic was damaged). A stream that starts but is corrupt or cut short
// is an error. The six magic bytes may arrive in different refills, so a
// prefix of the magic at the end of a refill is kept while the next piece is
// read.
#include "StreamReadFilterXz.h"

#include <algorithm>
#include <cstring>

#include "ReadTrailing.h"

namespace {
const uint8_t xzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
}

// With a budget the decoder's threads keep within its share of it, which
// it holds until it is destroyed; it decodes on fewer threads, or in one,
// rather than exceed it.
CStreamReadFilterXz::CStreamReadFilterXz(IStreamRead* in, int threads, CMemoryBudget* budget)
    : lzmaStream(),
      threads(threads > 1 ? static_cast<uint32_t>(threads) : 1),
      threadingLimit(CMemoryBudget::DecoderLimit()),
      state(stateStream)
{
    if (budget != nullptr && this->threads > 1) {
        threadingLimit = std::min(threadingLimit, budget->CoderShare());
        memory = budget->Reserve(threadingLimit);
    }
    // lzmaStream() is LZMA_STREAM_INIT: all fields zero.
    SetInput(in);
    StartDecoder();
}

CStreamReadFilterXz::CStreamReadFilterXz(IStreamRead* in) : CStreamReadFilterXz(in, 1) {}

// The decoder allocates what the file's dictionary size asks for; a file
// that wants more than CMemoryBudget::DecoderLimit() fails with
// LZMA_MEMLIMIT_ERROR (6). The multi-threaded decoder keeps to the same
// limit with all its threads: it decodes on fewer threads, or in one,
// before it would exceed it.
//
// No LZMA_TELL_* flags: a check type that liblzma cannot verify is not worth
// a notice here. A failed init leaves the stream record unusable, which
// lzma_code answers with LZMA_PROG_ERROR. The input pointers are the
// caller's fields; they are kept across the new setup.
void CStreamReadFilterXz::StartDecoder()
{
    lzma_mt options = {};
    options.threads = threads;
    options.memlimit_threading = threadingLimit;
    options.memlimit_stop = CMemoryBudget::DecoderLimit();
    const uint8_t* nextIn = lzmaStream.next_in;
    size_t availIn = lzmaStream.avail_in;
    status = lzma_stream_decoder_mt(&lzmaStream, &options);
    lzmaStream.next_in = nextIn;
    lzmaStream.avail_in = availIn;
}

CStreamReadFilterXz::~CStreamReadFilterXz()
{
    lzma_end(&lzmaStream);
}

void CStreamReadFilterXz::Fail(int result)
{
    error = EStreamError(EStreamError::errStream, 0, ("XZ Decompression error " + IntToStr(result, 10)).str());
    state = stateFailed;
}

// Reads the next piece of compressed data behind the keep bytes still
// unread, which move to the front. False when input has no more: at its
// plain end (state unchanged) or after a failure of input, whose record is
// taken over.
bool CStreamReadFilterXz::Refill(size_t keep)
{
    if (keep > 0)
        std::memmove(inBuffer, lzmaStream.next_in, keep);
    lzmaStream.next_in = inBuffer;
    lzmaStream.avail_in = keep;
    int n = static_cast<int>(inBufferSize - keep);
    if (!input->Read(inBuffer + keep, n)) {
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
        return false;
    }
    lzmaStream.avail_in = keep + static_cast<size_t>(n);
    return true;
}

// Gives the decoder the next piece of input when it has none. The plain end
// of input asks liblzma to finish; every later call asks input again.
lzma_action CStreamReadFilterXz::FillInput()
{
    if (lzmaStream.avail_in > 0 || Refill(0))
        return LZMA_RUN;
    return LZMA_FINISH;
}

// What follows a stream and its padding is no stream: it and the rest of
// the input are trailing data.
void CStreamReadFilterXz::EndBeforeTrailing()
{
    state = ReadTrailing(input, lzmaStream.next_in, lzmaStream.avail_in, trailingBytes, error) ? stateEnded
                                                                                                  : stateFailed;
    lzmaStream.avail_in = 0;
}

// After a stream: skips zero bytes, then the magic starts the next stream
// and anything else ends the data.
void CStreamReadFilterXz::StepNextStream()
{
    while (lzmaStream.avail_in > 0 && lzmaStream.next_in[0] == 0) {
        lzmaStream.next_in++;
        lzmaStream.avail_in--;
    }
    size_t have = lzmaStream.avail_in;
    if (have == 0) {
        if (!Refill(0) && state == stateNextStream)
            state = stateEnded;
        return;
    }
    size_t compare = std::min(have, sizeof xzMagic);
    if (std::memcmp(lzmaStream.next_in, xzMagic, compare) != 0)
        return EndBeforeTrailing();
    if (have < sizeof xzMagic) {
        // A prefix of the magic at the end of a refill: the rest decides;
        // at the end of the input the prefix is trailing data.
        if (!Refill(have) && state == stateNextStream) {
            trailingBytes = static_cast<long long>(have);
            state = stateEnded;
        }
        return;
    }
    StartDecoder();
    state = stateStream;
}

bool CStreamReadFilterXz::Read(void* buffer, int& count)
{
    while (state == stateNextStream)
        StepNextStream();
    if (state != stateStream)
        return false;
    lzma_action action = FillInput();
    if (state == stateFailed)
        return false;
    lzmaStream.next_out = static_cast<uint8_t*>(buffer);
    lzmaStream.avail_out = count > 0 ? static_cast<size_t>(count) : 0;
    status = lzma_code(&lzmaStream, action);
    count = static_cast<int>(lzmaStream.next_out - static_cast<uint8_t*>(buffer));
    if (status == LZMA_STREAM_END)
        state = stateNextStream;
    else if (status != LZMA_OK) {
        Fail(status);
        return false;
    }
    return true;
}
