// Crc32: the CRC-32 of gzip, zip and zlib's crc32(), at ISA-L's speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <isa-l/crc.h>

// The same value zlib's crc32(crc, data, length) gives, carried on the same
// way, about three times as fast (ISA-L folds with carry-less multiplies):
// an edit that copies compressed data checks every byte it copies and
// every byte it decodes, so this sum is a good share of its work.
inline uint32_t Crc32(uint32_t crc, const void* data, size_t length)
{
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), static_cast<uint64_t>(length));
}
