// CBitWriter: gathers bits, most significant first, into bytes, as bzip2 lays them out.
#pragma once

#include <cstdint>
#include <vector>

// bzip2 data is a bit stream: its blocks start and end at any bit. Joining
// blocks taken from other streams means appending a run of bits that starts
// at some bit of its source to a stream whose last byte is only partly
// filled. The writer keeps the complete bytes in Bytes() and the 0..7 bits
// of the partial byte apart (Pending); the owner passes the complete bytes on
// and drops them with ClearBytes, so the partial byte carries over to the
// next append.
class CBitWriter
{
public:
    // --- construction
    CBitWriter() : partial(0), pending(0) {}
    CBitWriter(const CBitWriter&) = delete;
    CBitWriter& operator=(const CBitWriter&) = delete;

    // --- writing
    // Appends the low count bits of value (count 0..32), highest first.
    void Put(uint32_t value, int count);
    // Appends count bits of source starting at bit firstBit (bit 0 is the
    // highest bit of source[0]).
    void PutBits(const unsigned char* source, uint64_t firstBit, uint64_t count);
    // Appends zero bits up to the next byte boundary (none when aligned).
    void PadToByte();

    // --- the result
    const std::vector<unsigned char>& Bytes() const { return bytes; }  // complete bytes
    void ClearBytes() { bytes.clear(); }  // the partial byte stays
    // The complete bytes, handed over; Bytes() is empty afterwards.
    std::vector<unsigned char> TakeBytes()
    {
        std::vector<unsigned char> taken;
        taken.swap(bytes);
        return taken;
    }
    int Pending() const { return pending; }  // bits waiting in the partial byte, 0..7

private:
    void PutAlignedBytes(const unsigned char* source, uint64_t count);

    std::vector<unsigned char> bytes;
    unsigned partial;  // the pending bits, in the low `pending` bits
    int pending;
};

// The count bits of data at bit firstBit (count 1..57), highest first; the
// bytes read are those the bits lie in, nothing beyond.
inline uint64_t ReadBits(const unsigned char* data, uint64_t firstBit, int count)
{
    uint64_t byte = firstBit / 8;
    uint64_t last = (firstBit + static_cast<uint64_t>(count) - 1) / 8;
    uint64_t value = 0;
    for (uint64_t i = byte; i <= last; i++)
        value = value << 8 | data[i];
    int drop = static_cast<int>((last + 1) * 8 - (firstBit + static_cast<uint64_t>(count)));
    return (value >> drop) & ((uint64_t(1) << count) - 1);
}
