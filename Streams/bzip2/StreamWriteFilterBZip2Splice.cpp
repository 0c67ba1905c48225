// CStreamWriteFilterBZip2Splice: one bzip2 stream of copied and fresh blocks.
#include "StreamWriteFilterBZip2Splice.h"

#include <zlib.h>

#include "BZip2Crc.h"
#include "StreamWriteFilterEncode.h"

namespace {
const uint64_t blockMagic = 0x314159265359ULL;
const uint64_t endMagic = 0x177245385090ULL;
const size_t flushAt = 65536;
}

CStreamWriteFilterBZip2Splice::CStreamWriteFilterBZip2Splice(IStreamWrite* out, ISpliceMap& spliceMap,
                                                             CFileReadAt& old, IBZip2BlockEncoder* blocks)
    : CStreamWriteFilterSplice(out, spliceMap, maxBlock, 0), oldArchive(old), encoder(blocks)
{
}

CStreamWriteFilterBZip2Splice::~CStreamWriteFilterBZip2Splice() { Abort(); }

bool CStreamWriteFilterBZip2Splice::Start()
{
    if (started)
        return true;
    started = true;
    bits.PutBits(0x425a6839, 32);  // "BZh9"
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

// The first length bytes of fresh become one block.
bool CStreamWriteFilterBZip2Splice::EncodeFresh(size_t length)
{
    if (!Start())
        return false;
    if (!encoder->Encode(fresh.data(), length, encoded))
        return Failed(CompressionError(0));
    bits.PutSpan(encoded.bits.data(), 0, encoded.bitCount);
    combined = BZip2CombineCrc(combined, encoded.crc);
    fresh.erase(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(length));
    return FlushBits(false);
}

bool CStreamWriteFilterBZip2Splice::FlushFresh()
{
    return fresh.empty() || EncodeFresh(fresh.size());
}

bool CStreamWriteFilterBZip2Splice::Fresh(const unsigned char* data, size_t length)
{
    fresh.insert(fresh.end(), data, data + length);
    while (fresh.size() >= encoder->MaxBlockData()) {
        if (!EncodeFresh(encoder->MaxBlockData()))
            return false;
    }
    return true;
}

bool CStreamWriteFilterBZip2Splice::Copyable(const TSpliceBlock& block)
{
    return block.bitEnd - block.bitStart > 80;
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
        BZip2BitsAt(chunk.data(), offset, 48) != blockMagic || BZip2BitsAt(chunk.data(), offset + 48, 32) != crc)
        return Failed(CompressionError(0));
    bits.PutSpan(chunk.data(), offset, block.bitEnd - block.bitStart);
    combined = BZip2CombineCrc(combined, crc);
    return FlushBits(false);
}

bool CStreamWriteFilterBZip2Splice::Finish()
{
    if (!Start() || !FlushFresh())
        return false;
    bits.PutBits(static_cast<uint32_t>(endMagic >> 24), 24);
    bits.PutBits(static_cast<uint32_t>(endMagic & 0xffffff), 24);
    bits.PutBits(combined, 32);
    bits.AlignToByte();
    return FlushBits(true);
}
