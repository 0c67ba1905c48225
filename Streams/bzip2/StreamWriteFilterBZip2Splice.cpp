// CStreamWriteFilterBZip2Splice: one bzip2 stream of copied and fresh blocks.
#include "StreamWriteFilterBZip2Splice.h"

#include <algorithm>

#include "BZip2Crc.h"
#include "BZip2Layout.h"
#include "StreamWriteFilterEncode.h"

namespace {
// Complete bytes gather up to this size before FlushBits(false) hands them to Emit, so small
// blocks share one write.
const size_t flushAt = 65536;
}

CStreamWriteFilterBZip2Splice::CStreamWriteFilterBZip2Splice(IStreamWrite* out, ISpliceMap& spliceMap,
                                                             CFileReadAt& old, int level, int threadCount,
                                                             CMemoryBudget* memory)
    : CStreamWriteFilterSplice(out, spliceMap, old, maxBlock, 0),
      askedLevel(level),
      threads(threadCount),
      budget(memory)
{
    sink = [this](const unsigned char* data, uint64_t firstBit, uint64_t bitCount, uint32_t crc) {
        sinkRefused = !PutBlock(data, firstBit, bitCount, crc);
        return !sinkRefused;
    };
}

CStreamWriteFilterBZip2Splice::~CStreamWriteFilterBZip2Splice() { Abort(); }

void CStreamWriteFilterBZip2Splice::Abort()
{
    CStreamWriteFilterSplice::Abort();
    // The queue exists only after Start, so an abort before that, the destructor's included, has
    // none to stop.
    if (blocks)
        blocks->Abort();
}

bool CStreamWriteFilterBZip2Splice::Start()
{
    int oldDigit = map.StreamDetail(0);
    if (oldDigit < 1 || oldDigit > 9)
        oldDigit = 0;
    // Asked 0 with old digit 6 gives fresh level 6 and header 6; asked 3 with old digit 9 gives 3
    // and 9.
    freshLevel = askedLevel >= 1 && askedLevel <= 9 ? askedLevel : oldDigit > 0 ? oldDigit : 9;
    headerDigit = std::max(freshLevel, oldDigit);
    // Cutter and queue must use the same level, or a piece cut here could overflow the block its
    // worker makes.
    cutter = CBZip2BlockCutter(freshLevel);
    blocks.reset(new CBZip2BlockQueue(freshLevel, threads, budget, true));
    CBZip2Layout::PutHeader(bits, headerDigit);
    return true;
}

// A failure of output already holds the error.
bool CStreamWriteFilterBZip2Splice::BlocksFailed()
{
    if (sinkRefused)
        return false;
    return Failed(blocks->OutOfMemory() ? EStreamError::OutOfMemory() : CompressionError(0));
}

bool CStreamWriteFilterBZip2Splice::FlushBits(bool always)
{
    std::vector<unsigned char>& whole = bits.Bytes();
    if (whole.empty() || (!always && whole.size() < flushAt))
        return true;
    bool ok = Emit(whole.data(), whole.size());
    whole.clear();
    return ok;
}

// A block from the queue, fresh and checked, in order.
bool CStreamWriteFilterBZip2Splice::PutBlock(const unsigned char* data, uint64_t firstBit, uint64_t bitCount,
                                             uint32_t crc)
{
    bits.PutSpan(data + firstBit / 8, static_cast<int>(firstBit % 8), static_cast<long long>(bitCount));
    combined = CBZip2Layout::CombineCrc(combined, crc);
    return FlushBits(false);
}

// Everything in fresh becomes one block.
bool CStreamWriteFilterBZip2Splice::SubmitFresh()
{
    // Fresh appends to the same vector right afterwards without clearing it, so this relies on
    // Submit leaving it empty.
    return blocks->Submit(fresh, sink) || BlocksFailed();
}

// A copy or the end follows: the block under way ends here, and every
// fresh block is out before what follows.
bool CStreamWriteFilterBZip2Splice::FlushFresh()
{
    // The old cutter still counts the bytes of the block ended early here; kept, it would cut the
    // next fresh block too soon.
    cutter = CBZip2BlockCutter(freshLevel);
    if (!fresh.empty() && !SubmitFresh())
        return false;
    // Blocks still on the workers must reach bits before a copied span or the trailer does, since
    // both the data and the combined CRC depend on block order.
    return blocks->Drain(sink) || BlocksFailed();
}

bool CStreamWriteFilterBZip2Splice::Fresh(const unsigned char* data, size_t length)
{
    for (;;) {
        size_t taken = cutter.Take(data, length);
        fresh.insert(fresh.end(), data, data + taken);
        // With all bytes taken the block stays open for the next call; fewer taken means it is
        // full and the byte at data + taken starts another.
        if (taken == length)
            return true;
        if (!SubmitFresh())
            return false;
        data += taken;
        length -= taken;
    }
}

bool CStreamWriteFilterBZip2Splice::Copyable(const TSpliceBlock& block)
{
    // The magic (48 bits) and the CRC (32) make 80, so a longer span has content, and the two
    // header reads in Copy stay inside it.
    return block.detail <= headerDigit && block.bitEnd - block.bitStart > 80;
}

// The span must begin with the block magic and the block's CRC, which must
// be the CRC of the new data the block stands for.
bool CStreamWriteFilterBZip2Splice::Copy(const TSpliceBlock& block, const unsigned char* data)
{
    if (!FlushFresh() || !ReadSpan(block))
        return false;
    uint32_t crc = BZip2CrcEnd(BZip2CrcUpdate(BZip2CrcStart(), data, static_cast<size_t>(block.dataLength)));
    const unsigned char* span = Span().data();
    // The span's first byte holds bitStart: a block starting at bit 83 begins 3 bits into it.
    int offset = static_cast<int>(block.bitStart % 8);
    if (crc != block.blockCrc || BZip2BitsAt(span, offset, CBZip2Layout::magicBits) != CBZip2Layout::blockMagic ||
        BZip2BitsAt(span, offset + CBZip2Layout::magicBits, CBZip2Layout::crcBits) != crc)
        return Failed(CompressionError(0));
    bits.PutSpan(span, offset, block.bitEnd - block.bitStart);
    combined = CBZip2Layout::CombineCrc(combined, crc);
    return FlushBits(false);
}

bool CStreamWriteFilterBZip2Splice::Finish()
{
    if (!FlushFresh())
        return false;
    // The end magic and CRC follow the last block's bits directly, so the combined CRC must be
    // final by now; FlushBits(true) then sends even a short remainder.
    CBZip2Layout::PutEnd(bits, combined);
    return FlushBits(true);
}
