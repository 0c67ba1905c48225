// CStreamReadFilterZstd: zstd decoding over libzstd's streaming decoder.
//
// A zstd file is a sequence of frames: the zstd tool writes one or more
// (one per input with -c a b, several with --long or when appending),
// pzstd writes one per piece and a skippable frame before each, cat joins
// files. libzstd's streaming decoder reads them all back to back, skipping
// the skippable ones, and verifies each frame's checksum. After each frame
// the filter looks at what follows: the magic of a frame or of a skippable
// frame lets the decoder go on; anything else, or nothing, ends the data.
// What is left then is read to the end of the input and counted as trailing
// data (zero padding is not), for the layer above to judge: it may be a
// frame whose magic was damaged. A frame that starts but is corrupt or cut
// short is an error. The four magic bytes may arrive in different refills,
// so a prefix of a magic at the end of a refill is kept while the next piece
// is read.
//
// The window a frame declares is what the decoder allocates, so a tiny
// hostile file could ask for gigabytes; the window is capped at the memory
// limit of every decoder (CMemoryBudget::DecoderLimit), which still admits
// the 2 GiB windows of `zstd --long=31` on a machine of 4 GiB or more.
#include "StreamReadFilterZstd.h"

#include <cstring>
#include <zlib.h>

#include "MemoryBudget.h"
#include "ReadTrailing.h"
#include "SkipFlagged.h"

namespace {
const unsigned char frameMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};      // ZSTD_MAGICNUMBER, little endian
const unsigned char skippableMagic[4] = {0x50, 0x2A, 0x4D, 0x18};  // the low 4 bits of the first byte vary

// Whether the n bytes at p (1 <= n <= 4) are the start of a frame's magic.
bool StartsFrameMagic(const unsigned char* p, size_t n)
{
    if (std::memcmp(p, frameMagic, n) == 0)
        return true;
    return (p[0] & 0xF0) == skippableMagic[0] && std::memcmp(p + 1, skippableMagic + 1, n - 1) == 0;
}
}  // namespace

CStreamReadFilterZstd::CStreamReadFilterZstd(IStreamRead* input, int threads, CMemoryBudget* budget, ISpliceMap* map)
    : decoder(ZSTD_createDCtx()),
      state(stateFrame),
      in{nullptr, 0, 0},
      inBuffer(new unsigned char[inBufferSize]),
      splice(map)
{
    (void)threads;
    (void)budget;
    SetInput(input);
    in.src = inBuffer.get();
    StartFrame();
    // A failure here is recorded; the first Read reports it.
    if (!decoder)
        Fail(ZSTD_error_memory_allocation);
    else if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, WindowLogLimit())))
        Fail(ZSTD_error_parameter_unsupported);
}

CStreamReadFilterZstd::~CStreamReadFilterZstd() {}

int CStreamReadFilterZstd::WindowLogLimit()
{
    const unsigned long long limit = CMemoryBudget::DecoderLimit();
    const int most = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound;
    int log = 27;  // libzstd's own default limit, below every memory limit
    while (log < most && (1ULL << (log + 1)) <= limit)
        log++;
    return log;
}

void CStreamReadFilterZstd::Fail(ZSTD_ErrorCode code)
{
    error = EStreamError(EStreamError::errStream, static_cast<int>(code), ZSTD_getErrorString(code));
    state = stateFailed;
}

// Reads the next piece of compressed data behind the keep bytes still
// unread, which move to the front. False when input has no more: at its
// plain end (state unchanged) or after a failure of input, whose record is
// taken over.
bool CStreamReadFilterZstd::Refill(size_t keep)
{
    if (keep > 0)
        std::memmove(inBuffer.get(), inBuffer.get() + in.pos, keep);
    bufferStart += static_cast<long long>(in.pos);
    in.pos = 0;
    in.size = keep;
    int n = static_cast<int>(inBufferSize - keep);
    if (!input->Read(inBuffer.get() + keep, n)) {
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
        return false;
    }
    in.size = keep + static_cast<size_t>(n);
    return true;
}

// One decoder call. Input is read only when the decoder has room for output
// and has taken all it was given; the end of input inside a frame is an
// error.
void CStreamReadFilterZstd::StepFrame(ZSTD_outBuffer& out)
{
    const size_t inBefore = in.pos;
    const size_t outBefore = out.pos;
    size_t result = ZSTD_decompressStream(decoder.get(), &out, &in);
    if (ZSTD_isError(result)) {
        Fail(ZSTD_getErrorCode(result));
        return;
    }
    const size_t produced = out.pos - outBefore;
    frame.spanCrc = static_cast<unsigned>(crc32_z(frame.spanCrc, inBuffer.get() + inBefore, in.pos - inBefore));
    frame.dataLength += static_cast<long long>(produced);
    tainted = tainted || (skipping && produced > 0);
    if (result == 0) {
        EndFrame();
        state = stateNextFrame;
        return;
    }
    if (in.pos == in.size && out.pos < out.size && !Refill(0) && state == stateFrame)
        Fail(ZSTD_error_srcSize_wrong);  // the data ended inside a frame
}

// What follows a frame is no frame: it and the rest of the input are
// trailing data.
void CStreamReadFilterZstd::EndBeforeTrailing()
{
    bool read = ReadTrailing(input, inBuffer.get() + in.pos, in.size - in.pos, trailingBytes, error);
    state = read ? stateEnded : stateFailed;
    in.pos = in.size;
}

void CStreamReadFilterZstd::StepNextFrame()
{
    size_t have = in.size - in.pos;
    if (have == 0) {
        if (!Refill(0) && state == stateNextFrame)
            state = stateEnded;
        return;
    }
    const unsigned char* next = inBuffer.get() + in.pos;
    if (!StartsFrameMagic(next, have < 4 ? have : 4))
        return EndBeforeTrailing();
    if (have < 4) {
        // A prefix of a magic at the end of a refill: the rest decides; at
        // the end of the input the prefix is trailing data.
        if (!Refill(have) && state == stateNextFrame) {
            trailingBytes = static_cast<long long>(have);
            state = stateEnded;
        }
        return;
    }
    state = stateFrame;
    StartFrame();
}

// The decoder is at the first byte of a frame.
void CStreamReadFilterZstd::StartFrame()
{
    frame = TSpliceBlock();
    frame.dataStart = dataOffset;
    frame.bitStart = 8 * (bufferStart + static_cast<long long>(in.pos));
    tainted = false;
}

// The decoder has taken the frame's last byte and delivered (into the
// caller's buffer, before Read returns) its last byte of data.
void CStreamReadFilterZstd::EndFrame()
{
    frame.bitEnd = 8 * (bufferStart + static_cast<long long>(in.pos));
    dataOffset += frame.dataLength;
    if (splice == nullptr || frame.dataLength == 0)
        return;
    if (tainted)
        splice->BlockPassed();
    else
        splice->AddBlock(frame);
}

bool CStreamReadFilterZstd::Skip(long long count) { return SkipFlagged(*this, skipping, count); }

bool CStreamReadFilterZstd::Read(void* buffer, int& count)
{
    ZSTD_outBuffer out{buffer, count > 0 ? static_cast<size_t>(count) : 0, 0};
    while (out.pos < out.size) {
        if (state == stateFrame)
            StepFrame(out);
        else if (state == stateNextFrame)
            StepNextFrame();
        else
            break;
    }
    count = static_cast<int>(out.pos);
    if (state == stateEnded && splice != nullptr && !endReported) {
        endReported = true;
        splice->EndOfBlocks();
    }
    if (state == stateFailed)
        return count > 0;  // the data before the failure first; the next Read fails
    return count > 0 || state == stateFrame || state == stateNextFrame;
}
