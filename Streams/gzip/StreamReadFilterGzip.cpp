// CStreamReadFilterGzip: gzip decoding over zlib, one member after another.
//
// A gzip file may hold several members back to back (gzip -c a b, cat of
// two .gz files, appending writers); gzip -d delivers their data as one
// stream, and so does this filter, or a rewrite would silently drop every
// member but the first. After a member ends the filter looks at what
// follows: the gzip magic 1F 8B starts another member (the inflater is reset
// and decoding goes on); anything else, or nothing, ends the data. Bytes
// that are not a member are read to the end of the input and counted as
// trailing data (zero padding is not), for the caller to judge: gzip warns
// of them, but they may as well be a member whose first byte was damaged. A
// member that starts but is corrupt or cut short is an error. The two magic
// bytes may arrive in different refills, so a lone 1F is kept while the
// next piece is read.
#include "StreamReadFilterGzip.h"

#include "ReadTrailing.h"
#include "SkipFlagged.h"

#include <cassert>
#include <cstring>

namespace {
const unsigned char gzipMagic0 = 0x1F;
const unsigned char gzipMagic1 = 0x8B;
}

CStreamReadFilterGzip::CStreamReadFilterGzip(IStreamRead* in, ISpliceMap* map) : CStreamReadFilterGzip(in)
{
    splice = map;
}

CStreamReadFilterGzip::CStreamReadFilterGzip(IStreamRead* in)
{
    SetInput(in);
    std::memset(&zStream, 0, sizeof zStream);
    status = inflateInit2(&zStream, 15 + 16);  // 32 KiB window, gzip wrapper only
    state = status == Z_OK ? stateMember : stateNoInflater;
}

CStreamReadFilterGzip::~CStreamReadFilterGzip()
{
    (void)inflateEnd(&zStream);  // Z_STREAM_ERROR after a failed init: nothing to end
}

void CStreamReadFilterGzip::Fail()
{
    error = EStreamError(EStreamError::errStream, 0, "Decompression error");
    state = stateFailed;
}

// Reads the next piece of compressed data behind the first keep bytes of
// inBuffer, which are kept. False when input has no more: at its plain end
// (state unchanged) or after a failure of input, whose record is taken over.
bool CStreamReadFilterGzip::Refill(unsigned keep)
{
    bufferOffset += zStream.next_in != nullptr ? zStream.next_in - inBuffer : 0;
    if (keep > 0)
        std::memmove(inBuffer, zStream.next_in, keep);
    zStream.next_in = inBuffer;
    zStream.avail_in = keep;
    int n = inBufferSize - keep;
    if (!input->Read(inBuffer + keep, n)) {
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
        return false;
    }
    zStream.next_in = inBuffer;
    zStream.avail_in = keep + n;
    return true;
}

// One inflate call. Z_BUF_ERROR only says that the input ran dry; inflate
// may still hold output after consuming all input, so input is read only
// when inflate can make no progress without it.
void CStreamReadFilterGzip::StepMember()
{
    uInt room = zStream.avail_out;
    status = inflate(&zStream, splice != nullptr ? Z_BLOCK : Z_NO_FLUSH);
    assert(status != Z_STREAM_ERROR);
    if (splice != nullptr)
        TrackBlocks(room - zStream.avail_out);
    if (status == Z_STREAM_END) {
        state = stateNextMember;
        return;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
        Fail();
        return;
    }
    if (zStream.avail_in == 0 && zStream.avail_out > 0 && !Refill(0) && state == stateMember)
        Fail();  // the data ended inside a member
}

// What follows a member is no member: it and the rest of the input are
// trailing data.
void CStreamReadFilterGzip::EndBeforeTrailing()
{
    state = ReadTrailing(input, zStream.next_in, zStream.avail_in, trailingBytes, error) ? stateEnded : stateFailed;
    zStream.avail_in = 0;
}

void CStreamReadFilterGzip::StepNextMember()
{
    if (zStream.avail_in == 0) {
        if (!Refill(0) && state == stateNextMember)
            state = stateEnded;
        return;
    }
    if (zStream.next_in[0] != gzipMagic0)
        return EndBeforeTrailing();
    if (zStream.avail_in == 1) {
        // A lone 1F at the end of a refill: the second magic byte decides;
        // at the end of the input it is the one byte of trailing data.
        if (!Refill(1) && state == stateNextMember) {
            trailingBytes = 1;
            state = stateEnded;
        }
        return;
    }
    if (zStream.next_in[1] != gzipMagic1)
        return EndBeforeTrailing();
    status = inflateReset(&zStream);
    assert(status == Z_OK);
    memberStart = dataOffset;
    state = stateMember;
}

bool CStreamReadFilterGzip::Read(void* buffer, int& count)
{
    if (state == stateNoInflater)
        Fail();
    zStream.next_out = static_cast<Bytef*>(buffer);
    zStream.avail_out = count > 0 ? static_cast<uInt>(count) : 0;
    while (zStream.avail_out > 0) {
        if (state == stateMember)
            StepMember();
        else if (state == stateNextMember)
            StepNextMember();
        else
            break;
    }
    count = static_cast<int>(zStream.next_out - static_cast<Bytef*>(buffer));
    if (splice != nullptr && state == stateEnded)
        splice->EndOfBlocks();
    if (state == stateFailed)
        return false;
    return count > 0 || state == stateMember || state == stateNextMember;
}

// With Z_BLOCK inflate returns at every block boundary with bit 128 of
// data_type set, bit 64 when the block just ended was the member's last,
// and the number of bits it holds beyond the boundary in the low bits; the
// boundary's bit offset is then the bytes taken times 8 less those bits.
// A boundary ends the block before it and, unless it was the last, begins
// the next one at the same bit. The first boundary of a member follows its
// header. Blocks that deliver nothing (the empty stored blocks of a flush,
// an empty last block) are not reported: there is nothing of them to copy.
// A block's span CRC covers the bytes from the one holding its first bit to
// the one holding its last: inflate holds fewer than 8 bits beyond a
// boundary, so a boundary inside a byte shares only the last byte taken
// with the next block.
void CStreamReadFilterGzip::TrackBlocks(unsigned produced)
{
    dataOffset += produced;
    if (skipping && produced > 0)
        block.dataLength = -1;  // marks the block as unusable
    else if (block.dataLength >= 0)
        block.dataLength += produced;
    long long taken = bufferOffset + (zStream.next_in - inBuffer);
    if (taken > crcDone) {
        spanCrc = static_cast<unsigned>(
            crc32_z(spanCrc, inBuffer + (crcDone - bufferOffset), static_cast<size_t>(taken - crcDone)));
        crcDone = taken;
        lastByte = zStream.next_in[-1];
    }
    if ((zStream.data_type & 128) == 0)
        return;
    long long bit = taken * 8 - (zStream.data_type & 63);
    if (bit == lastBoundary)
        return;
    lastBoundary = bit;
    if (inBlock && block.dataLength > 0) {
        block.bitEnd = bit;
        block.spanCrc = spanCrc;
        splice->AddBlock(block);
    } else if (inBlock && block.dataLength < 0) {
        splice->BlockPassed();
    }
    spanCrc = bit % 8 != 0 ? static_cast<unsigned>(crc32_z(0, &lastByte, 1)) : 0;
    inBlock = (zStream.data_type & 64) == 0;
    block = TSpliceBlock();
    block.dataStart = dataOffset;
    block.bitStart = bit;
    long long reach = dataOffset - memberStart;
    block.history = static_cast<unsigned>(reach < 32768 ? reach : 32768);
}

bool CStreamReadFilterGzip::Skip(long long count)
{
    return SkipFlagged(*this, skipping, count);
}
