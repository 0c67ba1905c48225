// CLibBZip2BlockEncoder: one-block bzip2 streams cut down to their block.
#include "LibBZip2BlockEncoder.h"

#include <bzlib.h>
#include <cstring>

#include "BZip2BitWriter.h"

namespace {
const uint64_t endMagic = 0x177245385090ULL;
const uint64_t blockMagic = 0x314159265359ULL;
const int headerBits = 32;  // "BZh" and the digit
}

bool CLibBZip2BlockEncoder::Compress(const unsigned char* data, size_t length, int level)
{
    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    if (BZ2_bzCompressInit(&bz, level, 0, 0) != BZ_OK)
        return false;
    stream.resize(length + length / 50 + 1024);
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));  // libbz2 does not write to it
    bz.avail_in = static_cast<unsigned>(length);
    bz.next_out = reinterpret_cast<char*>(stream.data());
    bz.avail_out = static_cast<unsigned>(stream.size());
    int rc = BZ2_bzCompress(&bz, BZ_FINISH);
    while (rc == BZ_FINISH_OK) {
        size_t used = stream.size() - bz.avail_out;
        stream.resize(stream.size() * 2);
        bz.next_out = reinterpret_cast<char*>(stream.data() + used);
        bz.avail_out = static_cast<unsigned>(stream.size() - used);
        rc = BZ2_bzCompress(&bz, BZ_FINISH);
    }
    stream.resize(stream.size() - bz.avail_out);
    (void)BZ2_bzCompressEnd(&bz);
    return rc == BZ_STREAM_END;
}

bool CLibBZip2BlockEncoder::Decodes(const unsigned char* data, size_t length)
{
    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    decoded.resize(length + 1);
    bz.next_in = reinterpret_cast<char*>(stream.data());
    bz.avail_in = static_cast<unsigned>(stream.size());
    bz.next_out = reinterpret_cast<char*>(decoded.data());
    bz.avail_out = static_cast<unsigned>(decoded.size());
    int rc = BZ2_bzDecompress(&bz);
    bool ok = rc == BZ_STREAM_END && bz.avail_out == 1 && bz.avail_in == 0 &&
              std::memcmp(decoded.data(), data, length) == 0;
    (void)BZ2_bzDecompressEnd(&bz);
    return ok;
}

// The stream ends in the end marker (48 bits) and the stream CRC (32 bits),
// then 0..7 zero bits; with one block the stream CRC is the block's CRC.
// The one padding length at which both fit, and the block magic at bit 32,
// give the block's extent; a stream of two blocks would not fit them (its
// CRC combines both blocks'), so data too long for one block fails here.
bool CLibBZip2BlockEncoder::Encode(const unsigned char* data, size_t length, int level, TBZip2Block& block)
{
    if (length == 0 || !Compress(data, length, level) || stream.size() < 4 + 6 + 4 + 10)
        return false;
    const unsigned char* s = stream.data();
    if (BZip2BitsAt(s, headerBits, 48) != blockMagic)
        return false;
    uint32_t crc = static_cast<uint32_t>(BZip2BitsAt(s, headerBits + 48, 32));
    long long total = static_cast<long long>(stream.size()) * 8;
    long long end = -1;
    for (int pad = 0; pad < 8; pad++) {
        long long at = total - pad - 80;
        bool padZero = pad == 0 || BZip2BitsAt(s, at + 80, pad) == 0;
        if (padZero && BZip2BitsAt(s, at, 48) == endMagic && BZip2BitsAt(s, at + 48, 32) == crc)
            end = end == -1 ? at : -2;
    }
    if (end < 0 || !Decodes(data, length))
        return false;
    CBZip2BitWriter bits;
    bits.PutSpan(s + headerBits / 8, 0, end - headerBits);
    block.bitCount = end - headerBits;
    bits.AlignToByte();
    block.bits.swap(bits.Bytes());
    block.crc = crc;
    return true;
}
