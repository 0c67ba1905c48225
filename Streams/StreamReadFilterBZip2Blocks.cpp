// CStreamReadFilterBZip2Blocks: bzip2 decoding one located block at a time.
#include "StreamReadFilterBZip2Blocks.h"

#include "SkipFlagged.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <zlib.h>

#include "BZip2BitWriter.h"
#include "BZip2Crc.h"

namespace {
// Decodes bzip2 data as a state machine: Read runs the header, magic and deliver steps until the
// request is filled, the data ends or something fails. A block's end is found by scanning for the
// next magic and trying to decode the span up to it. All steps share bit, the file position in
// bits, and in, a window of file bytes that starts at inBase. Bytes must be requested with Need
// before At or BitsAt looks at them, and Need may move the window's memory.
const uint64_t blockMagic = 0x314159265359ULL;
const uint64_t endMagic = 0x177245385090ULL;
const size_t readChunk = 256 * 1024;
const long long compactAt = 1 << 20;
const size_t maxBlockOutput = 64u << 20;  // far above what 900 kB of run-length codes can give

// For each value of a byte, whether it can be the second byte of a magic
// that starts at some bit of the byte before it.
struct TMagicFilter
{
    bool possible[256] = {};
    constexpr TMagicFilter()
    {
        // With shift leading bits before it, a magic puts its bits from 32 + shift upward into the
        // second byte. The block magic gives 0x41 at shift 0 and 0xa0 at shift 1.
        for (uint64_t magic : {blockMagic, endMagic})
            for (int shift = 0; shift < 8; shift++)
                possible[(magic >> (32 + shift)) & 0xff] = true;
    }
};
constexpr TMagicFilter magicFilter;
}  // namespace

CStreamReadFilterBZip2Blocks::CStreamReadFilterBZip2Blocks(IStreamRead* inputStream, ISpliceMap* map) : splice(map)
{
    SetInput(inputStream);
}

uint64_t CStreamReadFilterBZip2Blocks::BitsAt(long long fileBit, int count) const
{
    return BZip2BitsAt(in.data(), fileBit - inBase * 8, count);
}

void CStreamReadFilterBZip2Blocks::Fail()
{
    // Need may already have stored input's own error, which must survive when its caller goes on
    // to call Fail.
    if (state != stateFailed)
        error = EStreamError(EStreamError::errStream, 0, "Decompression error");
    state = stateFailed;
}

// True when the file bytes up to end are held; false when the input ended
// before them or failed (then state is stateFailed with input's record).
bool CStreamReadFilterBZip2Blocks::Need(long long end)
{
    while (inBase + static_cast<long long>(in.size()) < end && !inputEnded) {
        size_t old = in.size();
        in.resize(old + readChunk);
        int n = static_cast<int>(readChunk);
        if (input->Read(in.data() + old, n)) {
            in.resize(old + static_cast<size_t>(n));
            continue;
        }
        in.resize(old);
        // Set for a plain end and for an error alike, so input is not read again after its first
        // false.
        inputEnded = true;
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
    }
    return inBase + static_cast<long long>(in.size()) >= end;
}

void CStreamReadFilterBZip2Blocks::StreamHeader()
{
    long long byte = bit / 8;
    if (!Need(byte + 1)) {
        if (state == stateFailed)
            return;
        // The data may end here once a stream has been read; empty input is an error.
        if (!anyStream)
            return Fail();
        state = stateEnded;
        if (splice != nullptr)
            splice->EndOfBlocks();
        return;
    }
    if (!Need(byte + 4))
        return Fail();
    const unsigned char* h = At(byte);
    if (h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9')
        return Fail();
    digit = h[3] - '0';
    combined = 0;
    anyStream = true;
    bit = (byte + 4) * 8;
    state = stateMagic;
}

void CStreamReadFilterBZip2Blocks::Magic()
{
    // Bytes before the one that holds bit are dropped, but not until more than 1 MiB has gathered,
    // because each erase moves the rest of the window.
    long long drop = bit / 8 - inBase;
    if (drop > compactAt) {
        in.erase(in.begin(), in.begin() + drop);
        inBase += drop;
    }
    // Rounds up to whole bytes: at bit 32 the magic ends at bit 80, so 10 bytes must be held.
    if (!Need((bit + 48 + 7) / 8))
        return Fail();
    uint64_t magic = BitsAt(bit, 48);
    if (magic == blockMagic)
        return Block();
    if (magic != endMagic || !Need((bit + 80 + 7) / 8))
        return Fail();
    if (BitsAt(bit + 48, 32) != combined)
        return Fail();
    // Skips the marker, its CRC and the padding to the next byte: from bit 83 the fields end at
    // 163 and the next header is at 168.
    bit = (bit + 80 + 7) / 8 * 8;
    state = stateHeader;
}

// The next magic of either kind at a bit offset of at least from; false
// when the data ends first.
bool CStreamReadFilterBZip2Blocks::NextCandidate(long long from, long long& at)
{
    // Seven bytes hold 48 bits at each of the eight shifts. An end marker has its 32-bit CRC
    // behind it, so asking for seven bytes does not miss one near the end of the data.
    for (long long p = from / 8;; p++) {
        if (!Need(p + 7))
            return false;
        if (!magicFilter.possible[*At(p + 1)])
            continue;
        uint64_t v = 0;
        for (int i = 0; i < 7; i++)
            v = v << 8 | *At(p + i);
        for (int shift = 0; shift < 8; shift++) {
            // At shift 3 this drops the low 5 of the 56 bits, and the mask drops the top 3.
            uint64_t candidate = (v >> (8 - shift)) & 0xffffffffffffULL;
            if ((candidate == blockMagic || candidate == endMagic) && p * 8 + shift >= from) {
                at = p * 8 + shift;
                return true;
            }
        }
    }
}

// bit is at a block magic, followed by the block's CRC.
void CStreamReadFilterBZip2Blocks::Block()
{
    if (!Need((bit + 80 + 7) / 8))
        return Fail();
    uint32_t crc = static_cast<uint32_t>(BitsAt(bit + 48, 32));
    // Bounds the search, so a damaged block does not scan the whole file: for digit 9 the end must
    // lie within 2,710,000 bytes.
    long long limit = bit + (digit * 300000LL + 10000) * 8;
    // The magic and CRC take 80 bits, so the first end tried leaves at least one bit of block
    // data.
    for (long long from = bit + 81;;) {
        long long at;
        if (!NextCandidate(from, at) || at > limit) {
            if (state != stateFailed)
                Fail();
            return;
        }
        if (DecodeSpan(bit, at, crc)) {
            block = TSpliceBlock();
            block.dataStart = dataOffset;
            block.dataLength = static_cast<long long>(out.size());
            block.bitStart = bit;
            block.bitEnd = at;
            block.blockCrc = crc;
            block.detail = digit;
            long long first = bit / 8;
            // Covers each byte the block touches, including neighbouring bits in the outer two:
            // bits 35 to 100 take the 9 bytes from 4 to 12.
            block.spanCrc = static_cast<unsigned>(
                crc32_z(0, At(first), static_cast<size_t>((at + 7) / 8 - first)));
            combined = BZip2CombineCrc(combined, crc);
            bit = at;
            outPos = 0;
            tainted = false;
            state = stateDeliver;
            return;
        }
        from = at + 1;
    }
}

// The span as the only block of a private stream; true when libbz2
// decodes that stream completely, into out.
bool CStreamReadFilterBZip2Blocks::DecodeSpan(long long start, long long end, uint32_t crc)
{
    CBZip2BitWriter mini;
    mini.PutBits(0x425a68, 24);  // "BZh"
    mini.PutBits(static_cast<uint32_t>('0' + digit), 8);
    mini.PutSpan(At(start / 8), static_cast<int>(start % 8), end - start);
    mini.PutBits(static_cast<uint32_t>(endMagic >> 24), 24);
    mini.PutBits(static_cast<uint32_t>(endMagic & 0xffffff), 24);
    // Stands for the combined CRC of the private stream, which for a single block equals the
    // block's own CRC.
    mini.PutBits(crc, 32);
    mini.AlignToByte();
    std::vector<unsigned char>& bytes = mini.Bytes();

    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    // Starts with the room earlier blocks needed, so later ones seldom have to grow it.
    out.resize(std::max<size_t>(out.capacity(), 1 << 20));
    bz.next_in = reinterpret_cast<char*>(bytes.data());
    bz.avail_in = static_cast<unsigned>(bytes.size());
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        // Set afresh each round, since the resize below may have moved the buffer.
        bz.next_out = reinterpret_cast<char*>(out.data() + produced);
        bz.avail_out = static_cast<unsigned>(out.size() - produced);
        int rc = BZ2_bzDecompress(&bz);
        produced = out.size() - bz.avail_out;
        if (rc == BZ_STREAM_END) {
            ok = bz.avail_in == 0;
            break;
        }
        if (rc != BZ_OK)
            break;
        if (bz.avail_out > 0 || out.size() >= maxBlockOutput)
            break;  // wants input beyond the span: the span was cut short
        out.resize(out.size() * 2);
    }
    (void)BZ2_bzDecompressEnd(&bz);
    // A failed try leaves its partial output here; the next try overwrites it.
    out.resize(produced);
    return ok;
}

void CStreamReadFilterBZip2Blocks::Deliver(char* buffer, int room, int& done)
{
    size_t n = std::min(out.size() - outPos, static_cast<size_t>(room - done));
    std::memcpy(buffer + done, out.data() + outPos, n);
    outPos += n;
    done += static_cast<int>(n);
    // Counts plain bytes across blocks and streams. Block takes it as dataStart, which holds
    // because the previous block is delivered completely before Magic runs again.
    dataOffset += static_cast<long long>(n);
    if (skipping && n > 0)
        tainted = true;
    if (outPos < out.size())
        return;
    if (splice != nullptr && !tainted)
        splice->AddBlock(block);
    state = stateMagic;
}

bool CStreamReadFilterBZip2Blocks::Read(void* buffer, int& count)
{
    int done = 0;
    while (done < count) {
        if (state == stateDeliver)
            Deliver(static_cast<char*>(buffer), count, done);
        else if (state == stateHeader)
            StreamHeader();
        else if (state == stateMagic)
            Magic();
        else
            break;
    }
    count = done;
    // A failure returns false even when count reports bytes delivered before it. At the end of the
    // data, a call that still delivered something returns true and the next one gives false with
    // count 0.
    if (state == stateFailed)
        return false;
    return done > 0 || state != stateEnded;
}

bool CStreamReadFilterBZip2Blocks::Skip(long long count)
{
    // Passes on skipping, the flag Deliver checks when it marks a block tainted.
    return SkipFlagged(*this, skipping, count);
}
