// indexbytes: the little-endian fields of an archive index and its carriers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace indexbytes {

// Appends the low `bytes` bytes of value, least significant first.
inline void Put(std::vector<unsigned char>& out, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Overwrites `bytes` bytes at p with value, least significant first.
inline void PutAt(unsigned char* p, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The `bytes`-byte little-endian value at p.
inline uint64_t Get(const unsigned char* p, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

}  // namespace indexbytes
