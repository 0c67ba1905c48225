// CBZip2BitWriter: gathers bzip2 data bit by bit, highest bit first; BZip2BitsAt reads it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// bzip2 packs its fields from the highest bit of each byte down, and its
// blocks start and end at any bit: joining blocks taken from other streams
// means appending a run of bits that starts at some bit of its source to a
// stream whose last byte is only partly filled. The writer holds whole
// bytes in Bytes() and, between calls, 0..7 pending bits in the low bits of
// the pending value (the oldest highest); the next bit written follows
// them. Its owner may pass the whole bytes on and clear Bytes() at any
// time: the pending bits carry over to the next append.
class CBZip2BitWriter
{
public:
    // Appends the count (0..32) lowest bits of value, highest first.
    void PutBits(uint32_t value, int count);
    // Appends count bits read from src, starting at bit offset (0..7) of
    // src[0] counted from its highest bit. Reads no byte beyond the one
    // holding the last bit.
    void PutSpan(const unsigned char* src, int offset, long long count);
    // Zero bits up to the next byte boundary.
    void AlignToByte();

    int PendingCount() const { return pendingCount; }  // 0..7
    std::vector<unsigned char>& Bytes() { return bytes; }  // the whole bytes

private:
    std::vector<unsigned char> bytes;
    uint32_t pendingValue = 0;
    int pendingCount = 0;
};

// The count (1..57) bits at bit offset bit of data, highest first; the
// bytes holding them must exist.
inline uint64_t BZip2BitsAt(const unsigned char* data, long long bit, int count)
{
    const unsigned char* p = data + bit / 8;
    int offset = static_cast<int>(bit % 8);
    int need = (offset + count + 7) / 8;
    uint64_t v = 0;
    for (int i = 0; i < need; i++)
        v = v << 8 | p[i];
    v >>= need * 8 - offset - count;
    return v & ((1ULL << count) - 1);
}
