// CBZip2BlockDecodeJob: private one-block bzip2 streams and their decoding.
#include "BZip2BlockDecodeJob.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>

#include "BZip2BitWriter.h"

namespace {
const uint64_t endMagic = 0x177245385090ULL;
}

void CBZip2BlockDecodeJob::Run()
{
    if (kind == kindBlock)
        decoded = Decode(stream, out, MaxOutput(digit));
}

// A block holds at most digit * 100000 bytes of run-length codes, and five
// bytes of codes (four equal bytes and a count up to 251) give at most 255.
size_t CBZip2BlockDecodeJob::MaxOutput(int digit)
{
    return static_cast<size_t>(digit) * 100000 / 5 * 255 + 255;
}

// The wrapped span (at most a block's codes of 20 bits each), the output
// and the copy made as it grows (together less than twice its largest
// size), and libbz2's array of 4 bytes per block byte.
uint64_t CBZip2BlockDecodeJob::Memory(int digit)
{
    const uint64_t blockBytes = static_cast<uint64_t>(digit) * 100000;
    return blockBytes * 20 / 8 + 2 * static_cast<uint64_t>(MaxOutput(digit)) + 4 * blockBytes + (128 << 10);
}

void CBZip2BlockDecodeJob::Wrap(const unsigned char* span, int offset, long long count, int digit, uint32_t crc,
                                std::vector<unsigned char>& stream)
{
    CBZip2BitWriter bits;
    bits.Bytes().swap(stream);
    bits.Bytes().clear();
    bits.PutBits(0x425a68, 24);  // "BZh"
    bits.PutBits(static_cast<uint32_t>('0' + digit), 8);
    bits.PutSpan(span, offset, count);
    bits.PutBits(static_cast<uint32_t>(endMagic >> 24), 24);
    bits.PutBits(static_cast<uint32_t>(endMagic & 0xffffff), 24);
    bits.PutBits(crc, 32);
    bits.AlignToByte();
    stream.swap(bits.Bytes());
}

// A span cut short by a false end makes libbz2 ask for more input than the
// stream holds, or fail on what it reads instead.
bool CBZip2BlockDecodeJob::Decode(const std::vector<unsigned char>& stream, std::vector<unsigned char>& out,
                                  size_t limit)
{
    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    out.resize(std::max<size_t>(out.capacity(), 1 << 20));
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data()));  // libbz2 does not write to it
    bz.avail_in = static_cast<unsigned>(stream.size());
    size_t produced = 0;
    bool ok = false;
    for (;;) {
        bz.next_out = reinterpret_cast<char*>(out.data() + produced);
        bz.avail_out = static_cast<unsigned>(out.size() - produced);
        int rc = BZ2_bzDecompress(&bz);
        produced = out.size() - bz.avail_out;
        if (rc == BZ_STREAM_END) {
            ok = bz.avail_in == 0;
            break;
        }
        if (rc != BZ_OK || bz.avail_out > 0 || out.size() >= limit)
            break;
        out.resize(std::min(out.size() * 2, limit));
    }
    (void)BZ2_bzDecompressEnd(&bz);
    out.resize(produced);
    return ok;
}
