// CDeflateSeam: clearing the final bit of a deflate stream and closing it
// on a byte boundary, after the example of zlib's gzjoin.
//
// libdeflate_deflate_compress makes a complete raw deflate stream: its
// last block has the final bit (BFINAL) set, and the stream is padded with
// zero bits to a byte boundary. Before another stream's blocks may follow,
// that block must not be final and the stream must end on a byte boundary
// behind a complete block. deflate records no block lengths, so the only
// way to find where the last block starts is to decode the blocks: zlib's
// inflate with Z_BLOCK stops behind every block and tells the bit where it
// stopped. The decoded data is not wanted: it passes through a small
// scratch buffer that is reused as it fills (inflate keeps its own window
// for the back-references). With L the bit of the last block's header and
// E the bit behind its end-of-block code:
//   - bit L, the block's first, is its final bit: it is cleared;
//   - an empty stored block follows at E, as a sync flush writes it: 3
//     header bits 000 (not final, stored), zero bits to the byte boundary,
//     then LEN 0000 and NLEN FFFF. The pad bits behind E are zero already;
//     when there are at least 3 of them they hold the header and the
//     boundary is the stream's end, so 00 00 FF FF follows; with fewer the
//     header runs into one more zero byte: 00 00 00 FF FF.
#include "DeflateSeam.h"

#include <cstring>

// inflate's state is about 7 KiB, its window 32 KiB.
const size_t CDeflateSeam::memory = scratchSize + 40 * 1024;

CDeflateSeam::CDeflateSeam() : scratch(new unsigned char[scratchSize])
{
    std::memset(&inflater, 0, sizeof inflater);
    ok = inflateInit2(&inflater, -15) == Z_OK;  // raw deflate, 32 KiB window
}

CDeflateSeam::~CDeflateSeam()
{
    if (ok)
        (void)inflateEnd(&inflater);
}

// Z_BLOCK returns behind every block with bit 128 of data_type set, bit 64
// when that block was the final one, and the bits it holds beyond the
// boundary in the low six bits: the boundary's bit is the bytes taken times
// 8 less those bits. It returns there before it would drop the final
// block's pad bits, so the last boundary is exact. A block starts where the
// one before it ended, the first one at bit 0. It also returns when the
// scratch is full, which is then emptied. True with header = the final
// block's first bit, end = the bit behind its end-of-block code, once the
// data came to exactly dataLength bytes.
bool CDeflateSeam::FinalBlock(const unsigned char* stream, size_t length, size_t dataLength, long long& header,
                              long long& end)
{
    if (!ok || inflateReset(&inflater) != Z_OK)
        return false;
    inflater.next_in = const_cast<unsigned char*>(stream);  // zlib does not write through next_in
    inflater.avail_in = static_cast<uInt>(length);
    long long start = 0;
    for (;;) {
        if (inflater.total_out > dataLength)
            return false;
        if (inflater.avail_out == 0) {
            inflater.next_out = scratch.get();
            inflater.avail_out = scratchSize;
        }
        int status = inflate(&inflater, Z_BLOCK);
        if (status != Z_OK)
            return false;  // broken, or no progress: Z_BLOCK stops before Z_STREAM_END
        if ((inflater.data_type & 128) == 0)
            continue;
        long long taken = static_cast<long long>(inflater.next_in - stream);
        long long bit = taken * 8 - (inflater.data_type & 63);
        if ((inflater.data_type & 64) != 0) {
            header = start;
            end = bit;
            return inflater.total_out == dataLength;
        }
        start = bit;
    }
}

bool CDeflateSeam::Open(unsigned char* stream, size_t& length, size_t dataLength)
{
    long long header = 0;
    long long end = 0;
    const long long bits = static_cast<long long>(length) * 8;
    if (!FinalBlock(stream, length, dataLength, header, end) || end > bits || bits - end > 7)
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
