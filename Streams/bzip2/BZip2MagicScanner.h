// CBZip2MagicScanner: finds bzip2's block and end-of-stream magics at any bit offset.
#pragma once

#include <cstdint>

// A block's coded data can hold either 48-bit magic by chance, so a magic
// found here is only a candidate boundary; the decoder decides.
//
// The search looks at one byte per position: a magic starting at bit s of
// byte i (s = 0..7) fills byte i + 1 entirely with its bits 8 - s .. 15 - s,
// so a table says for each value of that byte which (magic, s) pairs it
// allows, and only those are compared in full.
class CBZip2MagicScanner
{
public:
    // --- construction
    CBZip2MagicScanner();

    // --- searching
    // The first magic that starts at or after bit fromBit and lies wholly
    // within the size bytes at data. True: its first bit in foundBit, and
    // isEnd tells the end-of-stream magic from the block magic. False: none;
    // a later search with more bytes may start at bit size * 8 - 47.
    bool Find(const unsigned char* data, uint64_t size, uint64_t fromBit, uint64_t& foundBit, bool& isEnd) const;

private:
    // Bit s: block magic at bit s of the byte before; bit 8 + s: end magic.
    uint16_t candidates[256];
};
