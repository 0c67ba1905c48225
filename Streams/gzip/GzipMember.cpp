// GzipMember: the gzip member header and trailer.
#include "GzipMember.h"

#include <cstring>

namespace {
void PutLittleEndian32(unsigned char* out, unsigned long value)
{
    // Shifting gives the same bytes on any host: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}
}  // namespace

void gzipmember::MakeHeader(unsigned char header[headerBytes], int level)
{
    const unsigned char fixed[headerBytes] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    std::memcpy(header, fixed, sizeof fixed);
    // Z_DEFAULT_COMPRESSION is -1, which the level < 2 test below would otherwise mark as fastest,
    // 4.
    if (level == Z_DEFAULT_COMPRESSION)
        level = 6;
    header[8] = level == 9 ? 2 : (level < 2 ? 4 : 0);
}

void gzipmember::MakeTrailer(unsigned char trailer[trailerBytes], uLong crc, unsigned long long size)
{
    PutLittleEndian32(trailer, crc);
    // A member of 5 GiB, 0x140000000 bytes, stores 0x40000000.
    PutLittleEndian32(trailer + 4, static_cast<unsigned long>(size & 0xFFFFFFFFu));
}
