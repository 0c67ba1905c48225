// CDeflateBitWriter: gathers deflate data bit by bit, lowest bit first.
#pragma once

#include <cstddef>
#include <vector>

// Deflate packs its codes from the lowest bit of each byte up. The writer
// holds whole bytes in Bytes() and, between calls, 0..7 pending bits in
// the low bits of the pending value; the next bit written lands above them.
class CDeflateBitWriter
{
public:
    // Appends the count (0..16) lowest bits of value.
    void PutBits(unsigned value, int count);
    // Appends count bits read from src, starting at bit offset (0..7) of
    // src[0]: the bits keep their order, whatever the pending count, so a
    // block is shifted to wherever the output stands. Reads no byte beyond
    // the one holding the last bit.
    void PutSpan(const unsigned char* src, int offset, long long count);
    // Zero bits up to the next byte boundary.
    void AlignToByte();
    // Empty blocks that are not final until the pending count is position
    // (0..7): at most 17 bytes that decode to nothing.
    void PadWithEmptyBlocks(int position);

    int PendingCount() const { return pendingCount; }
    unsigned PendingValue() const { return pendingValue; }
    // Forgets the pending bits, once something else has taken them over.
    void DropPending() { pendingCount = 0, pendingValue = 0; }
    std::vector<unsigned char>& Bytes() { return bytes; }

private:
    void PutEmptyFixedBlock();
    void PutEmptyDynamicBlock();

    std::vector<unsigned char> bytes;
    unsigned pendingValue = 0;
    int pendingCount = 0;
};
