// CBZip2Layout: headers, ends and one-block streams of bzip2.
#include "BZip2Layout.h"

bool CBZip2Layout::IsHeader(const unsigned char* bytes, int& level)
{
    if (bytes[0] != 'B' || bytes[1] != 'Z' || bytes[2] != 'h' || bytes[3] < '1' || bytes[3] > '9')
        return false;
    level = bytes[3] - '0';
    return true;
}

void CBZip2Layout::PutHeader(CBZip2BitWriter& bits, int level)
{
    bits.PutBits(static_cast<uint32_t>('B' << 24 | 'Z' << 16 | 'h' << 8 | ('0' + level)), headerBits);
}

void CBZip2Layout::PutEnd(CBZip2BitWriter& bits, uint32_t streamCrc)
{
    bits.PutBits(static_cast<uint32_t>(endMagic >> 16), 32);
    bits.PutBits(static_cast<uint32_t>(endMagic & 0xFFFF), 16);
    bits.PutBits(streamCrc, crcBits);
    bits.AlignToByte();
}

uint64_t CBZip2Layout::MaxBlockBytes(int level)
{
    return static_cast<uint64_t>(level) * 100000 * 20 / 8 + 65536;
}

void CBZip2Layout::WrapBlock(const unsigned char* bytes, int firstBit, uint64_t count, int level, uint32_t crc,
                             std::vector<unsigned char>& stream)
{
    CBZip2BitWriter bits;
    bits.Bytes().swap(stream);
    bits.Bytes().clear();
    PutHeader(bits, level);
    bits.PutSpan(bytes, firstBit, static_cast<long long>(count));
    PutEnd(bits, crc);
    stream.swap(bits.Bytes());
}

// The stream ends in the end magic and the stream CRC (80 bits), then 0..7
// zero bits, so the end magic starts 80 + padding bits before the end. The
// magic cannot match itself shifted by 1..7 bits, so at most one padding
// fits; that the 32 bits after it equal the block's CRC confirms it. A
// stream of two blocks would not fit (its CRC combines both blocks').
bool CBZip2Layout::LocateBlock(const unsigned char* stream, size_t size, int level, uint64_t& blockBits,
                               uint32_t& blockCrc)
{
    const long long bits = static_cast<long long>(size) * 8;
    int streamLevel = 0;
    if (bits < headerBits + magicBits + crcBits + endBits || !IsHeader(stream, streamLevel) || streamLevel != level ||
        BZip2BitsAt(stream, headerBits, magicBits) != blockMagic)
        return false;
    blockCrc = static_cast<uint32_t>(BZip2BitsAt(stream, headerBits + magicBits, crcBits));
    for (int padding = 0; padding < 8; padding++) {
        long long end = bits - endBits - padding;
        if (BZip2BitsAt(stream, end, magicBits) == endMagic && BZip2BitsAt(stream, end + magicBits, crcBits) == blockCrc &&
            (padding == 0 || BZip2BitsAt(stream, end + endBits, padding) == 0)) {
            blockBits = static_cast<uint64_t>(end - headerBits);
            return true;
        }
    }
    return false;
}
