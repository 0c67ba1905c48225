// CBZip2PieceEncoder: each piece of the tar a bzip2 stream of its own.
#include "BZip2PieceEncoder.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "ReserveLarge.h"

namespace {

// libbz2's documented bound: 1% more than the data, and 600 bytes.
size_t Bound(size_t length) { return length + length / 100 + 600; }

// Output room a decode starts with; it doubles as it fills.
constexpr size_t firstOutput = size_t{1} << 20;

}  // namespace

// BZ2_bzBuffToBuffCompress keeps its state in its own allocation, so
// workers encode pieces at once. The default work factor, as bzip2 uses.
bool CBZip2PieceEncoder::Encode(const unsigned char* data, size_t length, uint32_t,
                                std::vector<unsigned char>& out) const
{
    if (!LevelOk() || Bound(length) > UINT_MAX)
        return false;
    ReserveLarge(out, Bound(length));
    out.resize(Bound(length));
    unsigned produced = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &produced,
                                 const_cast<char*>(reinterpret_cast<const char*>(data)), static_cast<unsigned>(length),
                                 level, 0, 0) != BZ_OK)
        return false;
    out.resize(produced);
    return true;
}

bool CBZip2PieceEncoder::Decode(const unsigned char* data, size_t length, size_t tarLength,
                                std::vector<unsigned char>& out) const
{
    return DecodeStream(data, length, tarLength, out) && out.size() == tarLength;
}

// libbz2 checks each block's CRC and the stream's; it stops at the end of
// the stream, so bytes left over mean a second stream or garbage. The
// output grows as it fills, to one byte more than limit, which shows a
// stream that decodes to more: a hostile stream costs no more than that.
// The prefix is checked as soon as it is out, so that a stream of
// something else costs no more than its first block.
bool CBZip2PieceEncoder::DecodeStream(const unsigned char* data, size_t length, size_t limit,
                                      std::vector<unsigned char>& out, const unsigned char* prefix,
                                      size_t prefixLength)
{
    if (length > UINT_MAX || limit >= UINT_MAX)
        return false;
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return false;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    stream.avail_in = static_cast<unsigned>(length);
    size_t given = 0;
    out.resize(std::min(limit + 1, firstOutput));
    int ret = BZ_OK;
    while (ret == BZ_OK) {
        if (given == out.size()) {
            if (out.size() > limit)
                break;
            out.resize(std::min(limit + 1, 2 * out.size()));
        }
        stream.next_out = reinterpret_cast<char*>(out.data() + given);
        stream.avail_out = static_cast<unsigned>(out.size() - given);
        const unsigned inBefore = stream.avail_in;
        ret = BZ2_bzDecompress(&stream);
        const size_t made = out.size() - given - stream.avail_out;
        given += made;
        if (ret == BZ_OK && made == 0 && stream.avail_in == inBefore)
            break;  // it wants input that is not there: the stream is cut
        if (given >= prefixLength && given - made < prefixLength && memcmp(out.data(), prefix, prefixLength) != 0)
            break;
    }
    const bool ok = ret == BZ_STREAM_END && stream.avail_in == 0 && given <= limit && given >= prefixLength &&
                    (prefixLength == 0 || memcmp(out.data(), prefix, prefixLength) == 0);
    BZ2_bzDecompressEnd(&stream);
    out.resize(ok ? given : 0);
    return ok;
}

// bzip2's documented compressor memory: 400k plus 8 bytes per byte of its
// block; the piece and its output beside it.
uint64_t CBZip2PieceEncoder::Memory(size_t length) const
{
    return 400000 + uint64_t{8} * 100000 * static_cast<uint64_t>(level) + uint64_t{length} + Bound(length);
}
