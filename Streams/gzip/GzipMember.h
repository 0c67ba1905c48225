// GzipMember: the 10-byte header and 8-byte trailer around one gzip member's
// deflate data, as zlib writes them.
#pragma once

#include <zlib.h>

namespace gzipmember {

const unsigned headerBytes = 10;
const unsigned trailerBytes = 8;

// Deflate, no flags, no name, no time, the level hint in the extra flags (2
// slowest, 4 fastest, else 0) and OS 3 (Unix). level: 0-9, or
// Z_DEFAULT_COMPRESSION.
void MakeHeader(unsigned char header[headerBytes], int level);

// The CRC-32 of the member's data and its size modulo 2^32, little endian.
void MakeTrailer(unsigned char trailer[trailerBytes], uLong crc, unsigned long long size);

}  // namespace gzipmember
