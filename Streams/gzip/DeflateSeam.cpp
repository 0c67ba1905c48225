// CDeflateSeam: clearing the final bit of a deflate stream and closing it
// on a byte boundary, after the example of zlib's gzjoin.
//
// libdeflate_deflate_compress makes a complete raw deflate stream: its
// last block has the final bit (BFINAL) set, and the stream is padded with
// zero bits to a byte boundary. Before another stream's blocks may follow,
// that block must not be final and the stream must end on a byte boundary
// behind a complete block. deflate records no block lengths, so the only
// way to find where the last block starts is to decode the blocks.
//
// ISA-L decodes them, about twice as fast as zlib on libdeflate's chunks,
// but it does not stop between blocks: it stops only behind a final block.
// So the blocks are walked one at a time, each made final for the while:
// the block starting at bit B gets its final bit set, ISA-L decodes it
// alone (from B, with the 32 KiB of data before it as its history, which
// the caller has: it is the chunk's own input), stops behind it and
// tells exactly where: the bytes it took times 8 less the bits it still
// holds. That is where the next block starts; the bit is put back. The
// block whose final bit was set already is the last one. Each block is
// decoded once, so the walk costs one decode of the chunk and a history
// copy per block (libdeflate's blocks hold tens of KB). The decoded data is
// not wanted: it passes through a small scratch that is reused as it fills.
//
// With L the bit of the last block's header and E the bit behind its
// end-of-block code:
//   - bit L, the block's first, is its final bit: it is cleared;
//   - an empty stored block follows at E, as a sync flush writes it: 3
//     header bits 000 (not final, stored), zero bits to the byte boundary,
//     then LEN 0000 and NLEN FFFF. The pad bits behind E are zero already;
//     when there are at least 3 of them they hold the header and the
//     boundary is the stream's end, so 00 00 FF FF follows; with fewer the
//     header runs into one more zero byte: 00 00 00 FF FF.
#include "DeflateSeam.h"

#include <cstring>
#include <new>

const size_t CDeflateSeam::memory = scratchSize + sizeof(inflate_state);

CDeflateSeam::CDeflateSeam()
    : inflater(new (std::nothrow) inflate_state), scratch(new (std::nothrow) unsigned char[scratchSize])
{
    if (inflater)
        isal_inflate_init(inflater.get());
}

// Decodes the block at bit (of the stream's length bytes) alone, as if it
// were final, with the historyLength bytes at history before it; end gets
// the bit behind it and produced its data's length, which may not pass
// most. ISA-L takes a stream at a byte, so the bits of bit's byte from bit
// on are put in its bit buffer (read_in, read_in_length) by hand, where it
// keeps them itself between calls, the block's final bit among them set:
// the stream itself is not touched.
bool CDeflateSeam::WalkBlock(const unsigned char* stream, size_t length, long long bit, const unsigned char* history,
                             size_t historyLength, size_t most, long long& end, size_t& produced)
{
    const size_t at = static_cast<size_t>(bit / 8);
    const int shift = static_cast<int>(bit % 8);
    if (at >= length)
        return false;
    inflate_state& state = *inflater;
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_DEFLATE;
    if (historyLength > 0 && isal_inflate_set_dict(&state, const_cast<unsigned char*>(history),  // only read
                                                   static_cast<uint32_t>(historyLength)) != COMP_OK)
        return false;
    state.read_in = (stream[at] >> shift) | 1u;
    state.read_in_length = 8 - shift;
    state.next_in = const_cast<unsigned char*>(stream) + at + 1;  // ISA-L only reads it
    state.avail_in = static_cast<uint32_t>(length - at - 1);
    int status = ISAL_DECOMP_OK;
    do {  // a full scratch is emptied; the block goes on
        state.next_out = scratch.get();
        state.avail_out = scratchSize;
        status = isal_inflate(&state);
    } while (status == ISAL_DECOMP_OK && state.block_state != ISAL_BLOCK_FINISH && state.avail_out == 0 &&
             state.total_out <= most);
    if (status != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH || state.total_out > most)
        return false;
    end = static_cast<long long>(state.next_in - stream) * 8 - state.read_in_length;
    produced = state.total_out;
    return true;
}

// True with header = the final block's first bit, end = the bit behind its
// end-of-block code, once the data came to exactly dataLength bytes. The
// first block starts at bit 0; each later one where the one before ended.
bool CDeflateSeam::FinalBlock(const unsigned char* stream, size_t length, const unsigned char* data, size_t dataLength,
                              long long& header, long long& end)
{
    if (!Ok())
        return false;
    long long bit = 0;
    size_t decoded = 0;
    for (;;) {
        if (static_cast<size_t>(bit / 8) >= length)
            return false;
        const bool final = ((stream[bit / 8] >> (bit % 8)) & 1) != 0;
        const size_t historyLength = decoded < 32768 ? decoded : 32768;
        long long behind = 0;
        size_t produced = 0;
        if (!WalkBlock(stream, length, bit, data + decoded - historyLength, historyLength, dataLength - decoded,
                       behind, produced))
            return false;
        decoded += produced;
        if (final) {
            header = bit;
            end = behind;
            return decoded == dataLength;
        }
        bit = behind;
    }
}

bool CDeflateSeam::Open(unsigned char* stream, size_t& length, const unsigned char* data, size_t dataLength)
{
    long long header = 0;
    long long end = 0;
    const long long bits = static_cast<long long>(length) * 8;
    if (!FinalBlock(stream, length, data, dataLength, header, end) || end > bits || bits - end > 7)
        return false;
    const int pad = static_cast<int>(bits - end);
    if (pad > 0 && (stream[length - 1] >> (8 - pad)) != 0)
        return false;  // the pad bits must be zero to serve as the stored block's header
    stream[header / 8] &= static_cast<unsigned char>(~(1u << (header % 8)));
    padBits = pad;
    if (padBits < 3)
        stream[length++] = 0;
    const unsigned char stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(stream + length, stored, sizeof stored);
    length += sizeof stored;
    return true;
}
