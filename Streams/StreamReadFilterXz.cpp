// CStreamReadFilterXz: xz decoding over liblzma, one library step per Read.
#include "StreamReadFilterXz.h"

#include <cstdint>

CStreamReadFilterXz::CStreamReadFilterXz(IStreamRead* in) : lzmaStream(), state(stateDecoding)
{
    SetInput(in);
    // lzmaStream() is LZMA_STREAM_INIT: all fields zero.
    // No LZMA_TELL_* flags: a check type that liblzma cannot verify is not
    // worth a notice here. A failed init leaves the stream record unusable,
    // which lzma_code answers with LZMA_PROG_ERROR.
    status = lzma_stream_decoder(&lzmaStream, DecoderMemoryLimit(), LZMA_CONCATENATED);
}

// The decoder allocates what the file's dictionary size asks for, so a tiny
// hostile file could ask for gigabytes. The largest dictionary xz writes
// (1.5 GiB) still fits in the limit; a file that wants more, or more than
// half of this machine's memory, fails with LZMA_MEMLIMIT_ERROR (6).
uint64_t CStreamReadFilterXz::DecoderMemoryLimit()
{
    const uint64_t ceiling = 2ULL << 30;
    uint64_t half = lzma_physmem() / 2;
    if (half == 0 || half > ceiling)
        return ceiling;
    return half < (256ULL << 20) ? (256ULL << 20) : half;
}

CStreamReadFilterXz::~CStreamReadFilterXz()
{
    lzma_end(&lzmaStream);
}

// Gives the decoder the next piece of input when it has none. The plain end
// of input asks liblzma to finish; every later call asks input again.
lzma_action CStreamReadFilterXz::FillInput()
{
    if (lzmaStream.avail_in > 0)
        return LZMA_RUN;
    int n = inBufferSize;
    lzmaStream.next_in = inBuffer;
    if (!input->Read(inBuffer, n)) {
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
        lzmaStream.avail_in = 0;
        return LZMA_FINISH;
    }
    lzmaStream.avail_in = static_cast<size_t>(n);
    return LZMA_RUN;
}

bool CStreamReadFilterXz::Read(void* buffer, int& count)
{
    if (state != stateDecoding)
        return false;
    lzma_action action = FillInput();
    if (state == stateFailed)
        return false;
    lzmaStream.next_out = static_cast<uint8_t*>(buffer);
    lzmaStream.avail_out = count > 0 ? static_cast<size_t>(count) : 0;
    status = lzma_code(&lzmaStream, action);
    count = static_cast<int>(lzmaStream.next_out - static_cast<uint8_t*>(buffer));
    if (status == LZMA_STREAM_END)
        state = stateEnded;
    else if (status != LZMA_OK) {
        error = EStreamError(EStreamError::errStream, 0, ("XZ Decompression error " + IntToStr(status, 10)).str());
        state = stateFailed;
        return false;
    }
    return true;
}
