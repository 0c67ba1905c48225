// CStreamWriteFilterBZip2Parallel: bzip2 compression of independent blocks on several threads, joined into one stream.
//
// How the work is split
//   bzip2 compresses each block on its own: a block depends on no byte
//   outside it, and the stream only adds a header before the blocks and a
//   trailer after them. So the input is cut where bzip2 itself would end a
//   block (CBZip2BlockCutter follows libbz2's run-length step and block-full
//   rule byte by byte as the data is written), each piece is compressed by
//   its own libbz2 stream on a COrderedJobs worker, and the blocks are taken
//   out of those private streams and joined into one. The cut points depend
//   on the data alone, and every piece becomes the very block bzip2 at the
//   same level makes of it, so the output is the same for any thread count,
//   and is byte for byte what `bzip2 -LEVEL` writes.
//
// How the bits are joined
//   A private stream of one block is "BZh" + digit (32 bits), the block from
//   its magic 0x314159265359 on, then the end-of-stream magic 0x177245385090,
//   the stream CRC and 0..7 zero bits of padding. The block is taken as the
//   bits from bit 32 up to the end magic. Where that magic starts follows
//   from the end: it is 80 + padding bits before the end of the data, and
//   the magic cannot match itself shifted by 1..7 bits, so only one padding
//   fits; the check that the 32 bits after it equal the block's CRC (a one-
//   block stream's CRC is the block CRC) confirms it. The joined stream is
//   one header, the blocks appended bit after bit by CBZip2BitWriter (a block
//   starts wherever the one before it ended, at any bit of a byte), one end
//   magic, the combined CRC and zero bits up to a byte.
//
// The CRC rule
//   The stream CRC is built from the block CRCs in block order:
//   combined = ((combined << 1) | (combined >> 31)) ^ blockCRC, starting at 0;
//   each block's CRC is read from the 32 bits after its magic.
//
// Threads and memory
//   The writing thread cuts the data and submits each block to
//   CBZip2BlockQueue; it writes finished blocks as they come back in order
//   (the queue's sink), waiting for one only when too many are in flight.
//   So reading the input and compressing overlap, and memory stays bounded
//   (see BZip2BlockQueue.h).
//
// Abandoning
//   Abort (and the destructor of a filter not closed) takes back the blocks
//   in flight without writing them; the header, if no block went out yet,
//   and the end magic and CRC are never written.
#include "StreamWriteFilterBZip2Parallel.h"

#include <algorithm>

#include "BZip2Layout.h"
#include "StreamWriteFilterEncode.h"

CStreamWriteFilterBZip2Parallel::CStreamWriteFilterBZip2Parallel(IStreamWrite* out, int level, int threads,
                                                                 CMemoryBudget* budget)
    : level(level),
      cutter(std::clamp(level, 1, 9)),
      combinedCRC(0),
      headerWritten(false),
      closed(false),
      failed(false),
      blocks(level, threads, budget)
{
    SetOutput(out);
    sink = [this](const unsigned char* data, uint64_t firstBit, uint64_t bitCount, uint32_t crc) {
        return WriteBlock(data, firstBit, bitCount, crc);
    };
    if (level < 1 || level > 9)
        (void)Fail(CompressionError(0));
}

CStreamWriteFilterBZip2Parallel::~CStreamWriteFilterBZip2Parallel()
{
    Abort();  // after Close this does nothing
}

bool CStreamWriteFilterBZip2Parallel::Fail(const EStreamError& why)
{
    if (!failed)
        error = why;
    failed = true;
    return false;
}

bool CStreamWriteFilterBZip2Parallel::Write(const void* data, int count)
{
    if (closed)
        return Fail(CompressionError(0));
    if (failed)
        return false;
    const unsigned char* next = static_cast<const unsigned char*>(data);
    size_t left = count > 0 ? static_cast<size_t>(count) : 0;
    while (left > 0) {
        size_t taken = cutter.Take(next, left);
        block.insert(block.end(), next, next + taken);
        next += taken;
        left -= taken;
        // The block is full when bytes are left: the byte at next starts another.
        if (left > 0 && !blocks.Submit(block, sink))
            return BlocksFailed();
    }
    return true;
}

// The queue stopped: output's record is already in error when output
// refused a block.
bool CStreamWriteFilterBZip2Parallel::BlocksFailed()
{
    return Fail(blocks.OutOfMemory() ? EStreamError::OutOfMemory() : CompressionError(0));
}

// The stream header goes out with the first block (or the trailer).
void CStreamWriteFilterBZip2Parallel::PutHeaderOnce()
{
    if (!headerWritten)
        CBZip2Layout::PutHeader(bits, level);
    headerWritten = true;
}

bool CStreamWriteFilterBZip2Parallel::WriteBlock(const unsigned char* data, uint64_t firstBit, uint64_t bitCount,
                                                 uint32_t crc)
{
    PutHeaderOnce();
    bits.PutSpan(data + firstBit / 8, static_cast<int>(firstBit % 8), static_cast<long long>(bitCount));
    combinedCRC = CBZip2Layout::CombineCrc(combinedCRC, crc);
    return Flush();
}

// Passes the complete bytes on; the partial last byte waits for the next
// block's bits.
bool CStreamWriteFilterBZip2Parallel::Flush()
{
    if (bits.Bytes().empty())
        return true;
    if (!output->Write(bits.Bytes().data(), static_cast<int>(bits.Bytes().size())))
        return Fail(output->GetWriteError());
    bits.Bytes().clear();
    return true;
}

bool CStreamWriteFilterBZip2Parallel::Close()
{
    if (closed)
        return !failed;
    closed = true;
    if (failed)
        return false;
    if ((!block.empty() && !blocks.Submit(block, sink)) || !blocks.Drain(sink))
        return BlocksFailed();
    PutHeaderOnce();
    CBZip2Layout::PutEnd(bits, combinedCRC);
    return Flush();
}

// Blocks are taken back through TakeNext as always, so that the queue's own
// accounting stays as it is on every other path.
void CStreamWriteFilterBZip2Parallel::Abort()
{
    if (closed)
        return;
    closed = true;
    (void)Fail(EStreamError::Abandoned());  // keeps an earlier failure's record
    blocks.Abort();
    block.clear();
    bits.Bytes().clear();
}
