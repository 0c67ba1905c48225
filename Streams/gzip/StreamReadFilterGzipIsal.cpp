// CStreamReadFilterGzipIsal: gzip decoding over ISA-L, one member after
// another.
//
// The filter reads what CStreamReadFilterGzip reads and fails where it
// fails; only the inflater differs (ISA-L's is about four times as fast as
// zlib's), and with it one thing: a member with data whose blocks use an
// incomplete Huffman code, which zlib refuses, is read when its CRC-32 and
// length hold (see CInflateShadow). Members follow each other as there: after a
// member's trailer the gzip magic 1F 8B starts another one, anything else
// ends the data and is counted as trailing data (zero padding is not), a
// lone 1F at the end of a refill waits for the next piece. The first
// member must be there: an input that does not start with a member is an
// error, as it is for zlib.
//
// The header. isal_inflate can parse the gzip header itself, but it
// forgets the header's flags when the header spans two refills (a long
// name), so the filter parses it with isal_read_gzip_header and a header
// record kept across calls, and checks what ISA-L lets pass and zlib does
// not: flag bits 5-7 are reserved and must be clear. The magic, the method
// (8, deflate) and the header CRC (FHCRC) are checked by ISA-L. The body is
// then inflated with ISAL_GZIP, which checks the trailer: the CRC-32 of the
// member's data and its length modulo 2^32. At the end of a member ISA-L
// hands back the bytes it had taken beyond the trailer (next_in points just
// behind it), so what follows is looked at as it stands. ISA-L is laxer
// than zlib in one place, incomplete Huffman codes; where a member's
// trailer cannot catch that (an empty member), zlib looks too.
//
// Speed. Each isal_inflate call first decodes up to 32 KiB into the
// inflater's own window buffer and copies it out, and saves 32 KiB of
// history when it returns; with the small requests of the tar filter that
// fixed cost would halve the speed. So the filter decodes into a buffer of
// its own, a few MiB at a time, and serves requests from it; compressed
// data are read in large pieces too.
//
// Block boundaries, for a splice map. isal_inflate decodes block after
// block and returns only when its input or output runs out; it cannot stop
// at each boundary as zlib's Z_BLOCK does. It does show where it stands
// when it returns: block_state ISAL_BLOCK_NEW_HDR means between two blocks,
// ISAL_BLOCK_HDR inside the header of the next one, whose bytes so far it
// keeps in tmp_in_buffer (tmp_in_size of them) with the bit buffer as it
// was at the boundary. Either way the boundary's file bit is
//     (bytes taken - tmp_in_size) * 8 - read_in_length.
// A call ends there only when its input ends there, so once reportEvery
// bytes of data went by since the last boundary, the filter "hunts" for
// the next one. It first sends a scout: a copy of the inflater's state,
// told that the block under way is the last one of a raw deflate stream
// (bfinal set, no trailer to check), decodes the rest of the block from
// the input at hand into a scratch and stops behind its end, which it
// shows exactly. The inflater itself is then fed the input up to that
// bit's byte and stops at the boundary. When the block runs past the input
// at hand, that input holds no boundary: it is all fed, and the scout goes
// again after the refill. Where the inflater does not stop at the scouted
// end (a fixed-code header fits in the bits of that byte), or there is no
// scout (a block with more than 1 MiB of data still to come), the filter
// feeds the input in small steps (up to the end of a stored block, whose
// length ISA-L shows) until a call ends at a boundary. Then it goes back
// to large calls. The scout relies on ISA-L's inflate_state being plain
// data (tables, bit buffer, history; pointers only to the caller's
// buffers), as it is in ISA-L 2.30. It only decides how much input a call
// gets: every boundary reported is one where the inflater itself stopped.
// No hunt is needed in a member's last block. The run of blocks between
// two such boundaries is reported as one block: its bits are consecutive
// whole deflate blocks, which is all a copy needs. The first boundary of
// a member follows its header.
// The end of a member's last block is never shown (ISA-L drops the pad
// bits before the trailer as it checks it), so the last run of a member is
// decoded again from its stored bytes with zlib's Z_BLOCK, which stops
// exactly there; its window is 32 KiB of zeros, as the bits and lengths do
// not depend on the bytes referred back to. A boundary counts only when
// the inflater holds no decoded byte that it did not hand out, so that the
// run's data offsets are exact.
#include "StreamReadFilterGzipIsal.h"

#include "ReadTrailing.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {
const unsigned char gzipMagic0 = 0x1F;
const unsigned char gzipMagic1 = 0x8B;
const uint32_t reservedFlags = 0xE0;  // header flag bits that zlib refuses
const unsigned inBufferSize = 256 * 1024;
const unsigned outBufferSize = 2 * 1024 * 1024;
const unsigned huntStep = 64;                   // bytes per call while hunting: about a block header
const unsigned scoutOutSize = 64 * 1024;        // the scout's data goes through this much at a time
const unsigned scoutMost = 1024 * 1024;         // data a scout decodes at most (see ScoutBlockEnd)
const size_t maxSpan = 32u * 1024 * 1024;       // compressed bytes a run may hold before it is given up
const unsigned deflateWindow = 32768;

// Where the last of the deflate blocks that start at bit skip of span[0]
// begins (lastStart, bits from span[0]; lastData, data before it) and ends
// (endBit), decoded with zlib; false when the bits are no complete deflate
// data or do not decode to length bytes.
struct TLastBlock
{
    long long lastStart = 0;
    long long lastData = 0;
    long long endBit = 0;
};

bool FindLastBlock(const std::vector<unsigned char>& span, unsigned skip, long long length, TLastBlock& last)
{
    if (span.empty())
        return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    std::vector<unsigned char> scratch(deflateWindow * 2);
    bool ok = inflateSetDictionary(&z, scratch.data(), deflateWindow) == Z_OK &&
              inflatePrime(&z, static_cast<int>(8 - skip), span[0] >> skip) == Z_OK;
    z.next_in = const_cast<unsigned char*>(span.data()) + 1;  // zlib does not write to it
    z.avail_in = static_cast<uInt>(span.size() - 1);
    long long produced = 0;
    last.lastStart = skip;
    while (ok) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        int status = inflate(&z, Z_BLOCK);
        produced += static_cast<long long>(scratch.size() - z.avail_out);
        long long bit = (z.next_in - span.data()) * 8 - (z.data_type & 63);
        if ((z.data_type & 128) != 0 && (z.data_type & 64) != 0) {
            last.endBit = bit;
            break;
        }
        if ((z.data_type & 128) != 0) {
            last.lastStart = bit;
            last.lastData = produced;
        }
        ok = (status == Z_OK || status == Z_BUF_ERROR) && (z.avail_in > 0 || z.avail_out == 0);
    }
    (void)inflateEnd(&z);
    return ok && produced == length;
}
}  // namespace

CStreamReadFilterGzipIsal::CStreamReadFilterGzipIsal(IStreamRead* in, ISpliceMap* map, long long every)
    : CStreamReadFilterGzipIsal(in)
{
    splice = map;
    reportEvery = every;
}

CStreamReadFilterGzipIsal::CStreamReadFilterGzipIsal(IStreamRead* in)
    : inflater(new inflate_state),
      inBuffer(new unsigned char[inBufferSize]),
      outBuffer(new unsigned char[outBufferSize])
{
    SetInput(in);
    isal_inflate_init(inflater.get());
    inflater->next_in = inBuffer.get();
    inflater->avail_in = 0;
    StartMember();
}

CStreamReadFilterGzipIsal::~CStreamReadFilterGzipIsal() {}

void CStreamReadFilterGzipIsal::Fail()
{
    error = EStreamError(EStreamError::errStream, 0, "Decompression error");
    state = stateFailed;
}

// A member begins at next_in: its header is parsed from the start.
void CStreamReadFilterGzipIsal::StartMember()
{
    isal_inflate_reset(inflater.get());
    inflater->crc_flag = ISAL_GZIP;
    isal_gzip_header_init(&header);  // no buffers: name, comment and extra are skipped
    memberStart = decoded;
    huntEnd = huntUnknown;
    state = stateHeader;
}

long long CStreamReadFilterGzipIsal::Taken() const { return bufferOffset + (inflater->next_in - inBuffer.get()); }

// Reads the next piece of compressed data behind the first keep bytes at
// next_in, which are kept. False when input has no more: at its plain end
// (inputEnded set, state unchanged) or after a failure of input, whose
// record is taken over.
bool CStreamReadFilterGzipIsal::Refill(unsigned keep)
{
    bufferOffset = Taken();
    if (keep > 0)
        std::memmove(inBuffer.get(), inflater->next_in, keep);
    inflater->next_in = inBuffer.get();
    inflater->avail_in = keep;
    int n = static_cast<int>(inBufferSize - keep);
    if (!input->Read(inBuffer.get() + keep, n)) {
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
        inputEnded = true;
        return false;
    }
    inflater->avail_in = keep + static_cast<unsigned>(n);
    return true;
}

// isal_read_gzip_header takes what it can of the header into its own
// buffer and answers ISAL_END_INPUT until the whole header was there.
void CStreamReadFilterGzipIsal::StepHeader()
{
    int status = isal_read_gzip_header(inflater.get(), &header);
    if (status == ISAL_DECOMP_OK) {
        if ((header.flags & reservedFlags) != 0)
            return Fail();
        state = stateMember;
        shadowFresh = true;
        if (splice != nullptr)
            OpenRun(Taken() * 8, decoded);  // the header leaves no bits behind
        return;
    }
    if (status != ISAL_END_INPUT)
        return Fail();  // no gzip magic, not deflate, or a wrong header CRC
    if (!Refill(0) && state == stateHeader)
        Fail();  // the data ended inside a header
}

// One inflate call into outBuffer. ISA-L takes all input it is given into
// its own bit buffer, so when it returns with room left and no input,
// either it needs more or, at the end of the input, it may still finish
// from what it holds: it is called again as long as it makes progress.
void CStreamReadFilterGzipIsal::StepMember()
{
    unsigned room = inflater->avail_out;
    unsigned avail = inflater->avail_in;
    if (splice != nullptr && huntEnd == huntUnknown && HuntDue())
        huntEnd = ScoutBlockEnd();
    unsigned feed = splice != nullptr ? HuntFeed() : avail;
    unsigned allowed = splice != nullptr ? RunRoom(room) : room;
    const unsigned char* before = inflater->next_in;
    bool nothingYet = decoded == memberStart;
    inflater->avail_in = feed;
    inflater->avail_out = allowed;
    int status = isal_inflate(inflater.get());
    inflater->avail_in += avail - feed;
    inflater->avail_out += room - allowed;
    decoded += room - inflater->avail_out;
    if (status != ISAL_DECOMP_OK)
        return Fail();  // a broken block, a wrong CRC-32 or length
    if (nothingYet && !ShadowFirstBytes(before))
        return Fail();  // a member that zlib refuses, or does not find empty
    if (splice != nullptr)
        TrackInput();
    if (inflater->block_state == ISAL_BLOCK_FINISH) {
        if (splice != nullptr)
            EndMemberRun();
        state = stateNextMember;
        return;
    }
    if (splice != nullptr)
        NoteBoundary();
    if (huntEnd >= 0 && Taken() >= (huntEnd + 7) / 8)
        huntEnd = huntBySteps;  // fed up to the scouted end, and no boundary came of it
    else if (huntEnd == huntPastInput && inflater->avail_in == 0)
        huntEnd = huntUnknown;  // the scout goes again into the next input
    if (inflater->avail_in > 0 || inflater->avail_out == 0)
        return;
    if (!inputEnded && (Refill(0) || state != stateMember))
        return;
    if (inflater->avail_out == room)
        Fail();  // the data ended inside a member
}

// After a call that began with nothing of the member decoded: while there
// is still nothing, the bytes the call took go through zlib as well (see
// CInflateShadow), and a member that ended must be the empty member zlib
// found. False when zlib refuses them or disagrees.
bool CStreamReadFilterGzipIsal::ShadowFirstBytes(const unsigned char* before)
{
    if (decoded != memberStart)
        return true;  // data came: the member's trailer vouches for it
    if (shadowFresh) {
        shadow.Start();
        shadowFresh = false;
    }
    // The calls take the member's bytes one after another, none beyond its
    // trailer (the bit buffer holds at most 8 bytes, and the trailer is
    // read exactly), so the spans fed join up.
    if (inflater->next_in > before && !shadow.Feed(before, static_cast<size_t>(inflater->next_in - before)))
        return false;
    return inflater->block_state != ISAL_BLOCK_FINISH || shadow.EndedEmpty();
}

// What follows a member is no member: it and the rest of the input are
// trailing data.
void CStreamReadFilterGzipIsal::EndBeforeTrailing()
{
    state = ReadTrailing(inputEnded ? nullptr : input, inflater->next_in, inflater->avail_in, trailingBytes, error)
                ? stateEnded
                : stateFailed;
    inflater->avail_in = 0;
}

void CStreamReadFilterGzipIsal::StepNextMember()
{
    if (inflater->avail_in == 0) {
        if ((inputEnded || !Refill(0)) && state == stateNextMember)
            state = stateEnded;
        return;
    }
    if (inflater->next_in[0] != gzipMagic0)
        return EndBeforeTrailing();
    if (inflater->avail_in == 1) {
        // A lone 1F at the end of a refill: the second magic byte decides;
        // at the end of the input it is the one byte of trailing data.
        if ((inputEnded || !Refill(1)) && state == stateNextMember) {
            trailingBytes = 1;
            state = stateEnded;
        }
        return;
    }
    if (inflater->next_in[1] != gzipMagic1)
        return EndBeforeTrailing();
    // Keep the input where it stands: the reset leaves next_in alone.
    StartMember();
}

// Decodes into the empty outBuffer until it is full or the data ended or
// failed.
void CStreamReadFilterGzipIsal::Fill()
{
    outStart = 0;
    inflater->next_out = outBuffer.get();
    inflater->avail_out = outBufferSize;
    while (inflater->avail_out > 0) {
        if (state == stateHeader)
            StepHeader();
        else if (state == stateMember)
            StepMember();
        else if (state == stateNextMember)
            StepNextMember();
        else
            break;
    }
    outEnd = static_cast<unsigned>(inflater->next_out - outBuffer.get());
    if (splice != nullptr && state == stateEnded)
        splice->EndOfBlocks();
}

bool CStreamReadFilterGzipIsal::Read(void* buffer, int& count)
{
    int want = count > 0 ? count : 0;
    count = 0;
    while (count < want) {
        if (outStart == outEnd) {
            if (state == stateEnded || state == stateFailed)
                break;
            Fill();
            continue;
        }
        unsigned n = std::min(static_cast<unsigned>(want - count), outEnd - outStart);
        std::memcpy(static_cast<unsigned char*>(buffer) + count, outBuffer.get() + outStart, n);
        outStart += n;
        count += static_cast<int>(n);
    }
    if (count > 0)
        return true;
    return state != stateEnded && state != stateFailed;
}

// --- block reporting

// How much of the input the next call may take: all of it; while hunting
// for a boundary, the input up to the end of the block under way where the
// scout found it, or else a small step. A run's first bytes go in one at a
// time until its first block's type shows, and a stored block to its
// exact end, so that a run that starts with one ends with it.
unsigned CStreamReadFilterGzipIsal::HuntFeed()
{
    unsigned avail = inflater->avail_in;
    unsigned step = huntStep;
    switch (run.open ? RunStart() : startCoded) {
    case startUnknown:
        step = 1;  // the run's first bits decide how it is read
        break;
    case startStored:
        step = 1;
        if (inflater->block_state == ISAL_BLOCK_TYPE0) {
            long long rest = static_cast<long long>(inflater->type0_block_len) - inflater->read_in_length / 8;
            if (rest > 0)
                step = static_cast<unsigned>(std::min<long long>(rest, inBufferSize));
        }
        break;
    case startCoded:
        if (run.open && decoded - run.dataStart < reportEvery)
            return avail;
        if (inflater->bfinal)
            return avail;  // the member's last block: no boundary before its end
        if (huntEnd == huntPastInput)
            return avail;
        if (huntEnd >= 0) {
            long long upTo = (huntEnd + 7) / 8 - Taken();
            if (upTo > 0)
                return static_cast<unsigned>(std::min<long long>(avail, upTo));
        }
        ++huntSteps;
        break;
    }
    return std::min(avail, step);
}

// Whether the next call hunts inside a coded block (see HuntFeed).
bool CStreamReadFilterGzipIsal::HuntDue() const
{
    if ((run.open ? RunStart() : startCoded) != startCoded)
        return false;
    return !(run.open && decoded - run.dataStart < reportEvery);
}

// The file bit behind the block the inflater is inside, found by a copy
// of it that takes that block for the last one of a raw deflate stream and
// decodes the rest of it from the input at hand. huntUnknown between two
// blocks (a small step takes the inflater into the next one, and the
// scout goes then); huntPastInput when the block goes on past the input at
// hand, which then holds no boundary; huntBySteps in the member's last
// block, on broken data, or when the block holds more than scoutMost bytes
// of data beyond here: the inflater would decode them again, and such a
// block is data that compresses so well that small steps through it cost
// little.
long long CStreamReadFilterGzipIsal::ScoutBlockEnd()
{
    if (inflater->bfinal != 0)
        return huntBySteps;
    if (inflater->block_state != ISAL_BLOCK_CODED && inflater->block_state != ISAL_BLOCK_TYPE0)
        return huntUnknown;
    if (!scout) {
        scout.reset(new inflate_state);
        scoutOut.reset(new unsigned char[scoutOutSize]);
    }
    // The state is plain data (tables, bit buffer, history): a copy goes on
    // where the inflater stands, reading the same input.
    std::memcpy(scout.get(), inflater.get(), sizeof(inflate_state));
    scout->bfinal = 1;
    scout->crc_flag = ISAL_DEFLATE;
    for (unsigned produced = 0;; produced += scoutOutSize) {
        if (produced >= scoutMost)
            return huntBySteps;
        scout->next_out = scoutOut.get();
        scout->avail_out = scoutOutSize;
        if (isal_inflate(scout.get()) != ISAL_DECOMP_OK)
            return huntBySteps;
        if (scout->block_state == ISAL_BLOCK_FINISH)
            break;
        if (scout->avail_out > 0)
            return huntPastInput;  // the input at hand ended inside the block
    }
    return (bufferOffset + (scout->next_in - inBuffer.get())) * 8 - scout->read_in_length;
}

// How much of room the next call may fill: a call that is not hunting
// stops where the run reaches reportEvery bytes, so that the hunt begins
// there and not a whole buffer later.
unsigned CStreamReadFilterGzipIsal::RunRoom(unsigned room) const
{
    if (!run.open)
        return room;
    long long left = reportEvery - (decoded - run.dataStart);
    return left > 0 && left < room ? static_cast<unsigned>(left) : room;
}

// What the run's first block is, from its header's type bits. A run that
// starts with a stored block is that block alone: a copy writes a stored
// block anew at its new byte position, from the run's data.
CStreamReadFilterGzipIsal::ERunStart CStreamReadFilterGzipIsal::RunStart() const
{
    unsigned skip = static_cast<unsigned>(run.bitStart % 8);
    if (run.span.size() * 8 < skip + 3)
        return startUnknown;
    unsigned first = run.span[0] | (run.span.size() > 1 ? static_cast<unsigned>(run.span[1]) << 8 : 0u);
    return ((first >> (skip + 1)) & 3) == 0 ? startStored : startCoded;
}

// Whether the run, which starts with a stored block, is that block alone
// when it ends at bitEnd: its header bits, zero bits to the byte boundary,
// the length and its complement, the bytes.
bool CStreamReadFilterGzipIsal::OneStoredBlock(long long bitEnd) const
{
    long long lengthAt = (run.bitStart + 3 + 7) / 8 - run.bitStart / 8;
    if (run.span.size() < static_cast<size_t>(lengthAt + 2))
        return false;
    unsigned length = run.span[lengthAt] | static_cast<unsigned>(run.span[lengthAt + 1]) << 8;
    return ((run.bitStart / 8 + lengthAt + 4 + length) * 8 == bitEnd);
}

// Keeps the bytes ISA-L took for the run's span; a run that grew too long
// is given up, and the next boundary opens a new one.
void CStreamReadFilterGzipIsal::TrackInput()
{
    long long taken = Taken();
    if (!run.open || taken <= spanDone)
        return;
    if (run.span.size() + static_cast<size_t>(taken - spanDone) > maxSpan) {
        run.open = false;
        run.span.clear();
        spanDone = taken;
        splice->BlockPassed();
        return;
    }
    const unsigned char* from = inBuffer.get() + (spanDone - bufferOffset);
    run.span.insert(run.span.end(), from, from + (taken - spanDone));
    spanDone = taken;
}

// After a call that did not end the member: if it stopped between two
// blocks with nothing of the inflater's left to hand out, the run ends
// there and the next one begins.
void CStreamReadFilterGzipIsal::NoteBoundary()
{
    if (inflater->block_state != ISAL_BLOCK_NEW_HDR && inflater->block_state != ISAL_BLOCK_HDR)
        return;
    if (inflater->tmp_out_valid != inflater->tmp_out_processed)
        return;
    long long bit = (Taken() - inflater->tmp_in_size) * 8 - inflater->read_in_length;
    if (run.open && bit == run.bitStart)
        return;
    bool due = !run.open || decoded - run.dataStart >= reportEvery || RunStart() == startStored;
    if (!due)
        return;
    CloseRun(bit, decoded);
    OpenRun(bit, decoded);
}

// The run's span starts with the byte holding its first bit. That byte and
// the ones after it were taken by ISA-L already: they are at the end of the
// span of the run just closed, or still in inBuffer. A boundary whose bytes
// are in neither (only after a run was given up) opens no run.
void CStreamReadFilterGzipIsal::OpenRun(long long bit, long long data)
{
    huntEnd = huntUnknown;
    long long first = bit / 8;
    long long taken = Taken();
    if (!run.span.empty() && first >= run.spanFirst && first <= spanDone) {
        run.span.erase(run.span.begin(), run.span.begin() + (first - run.spanFirst));
    } else if (first >= bufferOffset) {
        const unsigned char* from = inBuffer.get() + (first - bufferOffset);
        run.span.assign(from, from + std::max<long long>(taken - first, 0));
        spanDone = std::max(taken, first);
    } else {
        run.open = false;
        run.span.clear();
        return;
    }
    run.open = true;
    run.bitStart = bit;
    run.dataStart = data;
    run.history = data - memberStart;
    run.spanFirst = first;
}

// Reports the open run as ending at file bit bitEnd and data offset dataEnd.
void CStreamReadFilterGzipIsal::CloseRun(long long bitEnd, long long dataEnd)
{
    if (!run.open)
        return;
    run.open = false;
    if (dataEnd == run.dataStart)
        return;  // nothing to copy: the empty blocks of a flush or an empty member
    if (RunStart() != startCoded && !OneStoredBlock(bitEnd))
        return;  // bits that ISA-L held ran past the stored block: the run is not copyable
    TSpliceBlock block;
    block.dataStart = run.dataStart;
    block.dataLength = dataEnd - run.dataStart;
    block.bitStart = run.bitStart;
    block.bitEnd = bitEnd;
    block.history = static_cast<unsigned>(std::min<long long>(run.history, deflateWindow));
    size_t spanBytes = static_cast<size_t>((bitEnd + 7) / 8 - run.bitStart / 8);
    block.spanCrc = crc32_gzip_refl(0, run.span.data(), static_cast<uint64_t>(spanBytes));
    splice->AddBlock(block);
}

// The member ended: its last run ends where zlib finds the end of its last
// block, which is reported alone: its first bit, the last-block flag, is
// the one a copy clears. When the end cannot be found (a run given up)
// nothing is reported.
void CStreamReadFilterGzipIsal::EndMemberRun()
{
    if (!run.open)
        return;
    long long length = decoded - run.dataStart;
    long long base = run.bitStart / 8 * 8;
    TLastBlock last;
    if (length > 0 && FindLastBlock(run.span, static_cast<unsigned>(run.bitStart % 8), length, last)) {
        long long lastData = run.dataStart + last.lastData;
        if (base + last.lastStart != run.bitStart) {
            CloseRun(base + last.lastStart, lastData);
            OpenRun(base + last.lastStart, lastData);
        }
        CloseRun(base + last.endBit, decoded);
    } else if (length > 0) {
        splice->BlockPassed();
    }
    run.open = false;
    run.span.clear();
}
