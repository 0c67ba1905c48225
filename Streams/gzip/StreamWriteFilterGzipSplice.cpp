// CStreamWriteFilterGzipSplice: one gzip member of copied and fresh deflate blocks.
#include "StreamWriteFilterGzipSplice.h"

#include <zlib.h>

#include "StreamWriteFilterEncode.h"

namespace {
const long long copyChunk = 256 * 1024;  // old bytes read per step
const size_t flushAt = 65536;
// Magic, deflate, no flags, no time, no extra flags, Unix.
const unsigned char gzipHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
}

CStreamWriteFilterGzipSplice::CStreamWriteFilterGzipSplice(IStreamWrite* out, ISpliceMap& spliceMap,
                                                           CFileReadAt& old, IDeflateSegmentEncoder* fresh)
    : CStreamWriteFilterSplice(out, spliceMap, maxBlock, 32768), oldArchive(old), encoder(fresh),
      checkThread(&decoded)
{
    sink = [this](const unsigned char* data, size_t length) { return Emit(data, length); };
    SetCheck(&checkThread);
}

CStreamWriteFilterGzipSplice::~CStreamWriteFilterGzipSplice()
{
    Abort();  // after Close it only stops the decoding thread where Finish did not close it
}

void CStreamWriteFilterGzipSplice::Abort()
{
    CStreamWriteFilterSplice::Abort();
    checkThread.Abort();
}

bool CStreamWriteFilterGzipSplice::EncoderFailed() { return Failed(CompressionError(0)); }
bool CStreamWriteFilterGzipSplice::ReadFailed(int rc) { return Failed(EStreamError::FromOS(rc)); }

bool CStreamWriteFilterGzipSplice::Start()
{
    if (started)
        return true;
    started = true;
    return Emit(gzipHeader, sizeof gzipHeader);
}

bool CStreamWriteFilterGzipSplice::FlushBits()
{
    std::vector<unsigned char>& whole = bits.Bytes();
    if (whole.empty())
        return true;
    bool ok = Emit(whole.data(), whole.size());
    whole.clear();
    return ok;
}

// The pending bits move into the encoder, which writes them first.
bool CStreamWriteFilterGzipSplice::OpenPart()
{
    if (partOpen)
        return true;
    if (!Start() || !FlushBits())
        return false;
    unsigned windowLength;
    const unsigned char* window = Recent(windowLength);
    if (!encoder->Begin(window, windowLength, bits.PendingCount(), bits.PendingValue()))
        return EncoderFailed();
    bits.DropPending();
    partOpen = true;
    return true;
}

// After this the output stands at a byte boundary with no bits pending.
bool CStreamWriteFilterGzipSplice::ClosePart(bool last)
{
    if (!partOpen)
        return true;
    partOpen = false;
    return encoder->End(last, sink) || EncoderFailed();
}

bool CStreamWriteFilterGzipSplice::Fresh(const unsigned char* data, size_t length)
{
    if (!OpenPart())
        return false;
    crc = crc32_z(crc, data, length);
    total += static_cast<long long>(length);
    return encoder->Add(data, length, sink) || EncoderFailed();
}

bool CStreamWriteFilterGzipSplice::Copyable(const TSpliceBlock& block)
{
    return block.bitEnd - block.bitStart >= 10;  // header and end code at the least
}

// The block's first bit is its last-block flag, the next two its type.
bool CStreamWriteFilterGzipSplice::Copy(const TSpliceBlock& block, const unsigned char* data)
{
    if (!Start() || !ClosePart(false))
        return false;
    crc = crc32_z(crc, data, static_cast<size_t>(block.dataLength));
    total += block.dataLength;
    unsigned char head[2];
    int rc = oldArchive.ReadAt(head, 2, block.bitStart / 8);
    if (rc != 0)
        return ReadFailed(rc);
    unsigned first = (head[0] | static_cast<unsigned>(head[1]) << 8) >> (block.bitStart % 8);
    unsigned type = (first >> 1) & 3;
    bool ok;
    if (type == 0)
        ok = CopyStored(data, block.dataLength);
    else if (type == 3)
        ok = Failed(CompressionError(0));
    else {
        bits.PutBits(0, 1);
        ok = CopyBits(block.bitStart + 1, block.bitEnd);
    }
    return ok && (bits.Bytes().size() < flushAt || FlushBits());
}

// A stored block: the 3 header bits, zero bits to the byte boundary, the
// length and its complement, and the bytes themselves.
bool CStreamWriteFilterGzipSplice::CopyStored(const unsigned char* data, long long length)
{
    if (length > 65535)
        return Failed(CompressionError(0));
    bits.PutBits(0, 3);
    bits.AlignToByte();
    unsigned len = static_cast<unsigned>(length);
    bits.PutBits(len, 16);
    bits.PutBits(~len & 0xffff, 16);
    std::vector<unsigned char>& whole = bits.Bytes();
    whole.insert(whole.end(), data, data + length);
    return true;
}

// Bits bit..end-1 of the old file, a chunk at a time; each chunk starts at
// the byte holding its first bit.
bool CStreamWriteFilterGzipSplice::CopyBits(long long bit, long long end)
{
    chunk.resize(static_cast<size_t>(copyChunk) + 1);
    while (bit < end) {
        int offset = static_cast<int>(bit % 8);
        long long count = end - bit < copyChunk * 8 - offset ? end - bit : copyChunk * 8 - offset;
        long long bytes = (offset + count + 7) / 8;
        int rc = oldArchive.ReadAt(chunk.data(), bytes, bit / 8);
        if (rc != 0)
            return ReadFailed(rc);
        bits.PutSpan(chunk.data(), offset, count);
        if (bits.Bytes().size() >= flushAt && !FlushBits())
            return false;
        bit += count;
    }
    return true;
}

// The last part (empty when the data ended with a copied block) ends the
// deflate stream; the trailer is the CRC-32 and size (modulo 2^32) of the
// new data. Then the decoding thread must have seen exactly that.
bool CStreamWriteFilterGzipSplice::Finish()
{
    if (!OpenPart() || !ClosePart(true) || !FlushBits())
        return false;
    unsigned char trailer[8];
    unsigned long size = static_cast<unsigned long>(total) & 0xffffffffUL;
    for (int i = 0; i < 4; i++) {
        trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
        trailer[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    }
    if (!Emit(trailer, sizeof trailer) || !FlushEmitted())
        return false;
    if (!checkThread.Close() || decoded.DecodedLength() != total || decoded.DecodedCrc() != crc)
        return Failed(CompressionError(0));
    return true;
}
