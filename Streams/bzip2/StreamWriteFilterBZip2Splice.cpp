// CStreamWriteFilterBZip2Splice: one bzip2 stream of copied and fresh blocks.
#include "StreamWriteFilterBZip2Splice.h"

#include <algorithm>
#include <zlib.h>

#include "BZip2Crc.h"
#include "BZip2Layout.h"
#include "StreamWriteFilterEncode.h"

namespace {
const size_t flushAt = 65536;
}

CStreamWriteFilterBZip2Splice::CStreamWriteFilterBZip2Splice(IStreamWrite* out, ISpliceMap& spliceMap,
                                                             CFileReadAt& old, IBZip2BlockEncoder* blocks,
                                                             int level)
    : CStreamWriteFilterSplice(out, spliceMap, maxBlock, 0), oldArchive(old), encoder(blocks), askedLevel(level)
{
}

CStreamWriteFilterBZip2Splice::~CStreamWriteFilterBZip2Splice() { Abort(); }

bool CStreamWriteFilterBZip2Splice::Start()
{
    if (started)
        return true;
    started = true;
    int oldDigit = map.StreamDetail(0);
    if (oldDigit < 1 || oldDigit > 9)
        oldDigit = 0;
    freshLevel = askedLevel >= 1 && askedLevel <= 9 ? askedLevel : oldDigit > 0 ? oldDigit : 9;
    headerDigit = std::max(freshLevel, oldDigit);
    cutter = CBZip2BlockCutter(freshLevel);
    CBZip2Layout::PutHeader(bits, headerDigit);
    return true;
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

// Everything in fresh becomes one block.
bool CStreamWriteFilterBZip2Splice::EncodeFresh()
{
    if (!encoder->Encode(fresh.data(), fresh.size(), freshLevel, encoded))
        return Failed(CompressionError(0));
    bits.PutSpan(encoded.bits.data(), 0, encoded.bitCount);
    combined = CBZip2Layout::CombineCrc(combined, encoded.crc);
    fresh.clear();
    return FlushBits(false);
}

// A copy or the end follows: the block under way ends here.
bool CStreamWriteFilterBZip2Splice::FlushFresh()
{
    cutter = CBZip2BlockCutter(freshLevel);
    return fresh.empty() || EncodeFresh();
}

bool CStreamWriteFilterBZip2Splice::Fresh(const unsigned char* data, size_t length)
{
    if (!Start())
        return false;
    for (;;) {
        size_t taken = cutter.Take(data, length);
        fresh.insert(fresh.end(), data, data + taken);
        if (taken == length)
            return true;
        if (!EncodeFresh())
            return false;
        data += taken;
        length -= taken;
    }
}

bool CStreamWriteFilterBZip2Splice::Copyable(const TSpliceBlock& block)
{
    return Start() && block.detail <= headerDigit && block.bitEnd - block.bitStart > 80;
}

bool CStreamWriteFilterBZip2Splice::Copy(const TSpliceBlock& block, const unsigned char* data)
{
    if (!Start() || !FlushFresh())
        return false;
    uint32_t crc = BZip2CrcEnd(BZip2CrcUpdate(BZip2CrcStart(), data, static_cast<size_t>(block.dataLength)));
    long long first = block.bitStart / 8;
    long long bytes = (block.bitEnd + 7) / 8 - first;
    chunk.resize(static_cast<size_t>(bytes));
    int rc = oldArchive.ReadAt(chunk.data(), bytes, first);
    if (rc != 0)
        return Failed(EStreamError::FromOS(rc));
    int offset = static_cast<int>(block.bitStart % 8);
    if (crc != block.blockCrc || crc32_z(0, chunk.data(), chunk.size()) != block.spanCrc ||
        BZip2BitsAt(chunk.data(), offset, 48) != CBZip2Layout::blockMagic ||
        BZip2BitsAt(chunk.data(), offset + 48, 32) != crc)
        return Failed(CompressionError(0));
    bits.PutSpan(chunk.data(), offset, block.bitEnd - block.bitStart);
    combined = CBZip2Layout::CombineCrc(combined, crc);
    return FlushBits(false);
}

bool CStreamWriteFilterBZip2Splice::Finish()
{
    if (!Start() || !FlushFresh())
        return false;
    CBZip2Layout::PutEnd(bits, combined);
    return FlushBits(true);
}
