// CStreamWriteFilterGzipSplice: one gzip member of copied and fresh deflate blocks.
#include "StreamWriteFilterGzipSplice.h"

#include "GzipMember.h"
#include "Crc32.h"
#include "StreamWriteFilterEncode.h"

namespace {
const size_t flushAt = 65536;
}

CStreamWriteFilterGzipSplice::CStreamWriteFilterGzipSplice(IStreamWrite* out, ISpliceMap& spliceMap,
                                                           CFileReadAt& old, int deflateLevel, int threads,
                                                           CMemoryBudget* budget)
    : CStreamWriteFilterSplice(out, spliceMap, old, maxBlock, 32768),
      level(deflateLevel > 0 ? deflateLevel : 6),
      encoder(level, threads, budget),
      checkThread(&decoded)
{
    sink = [this](const unsigned char* data, size_t length) {
        sinkRefused = !Emit(data, length);
        return !sinkRefused;
    };
    SetCheck(&checkThread);
}

CStreamWriteFilterGzipSplice::~CStreamWriteFilterGzipSplice()
{
    Abort();  // after Close it only stops the decoding thread where Finish did not close it
}

void CStreamWriteFilterGzipSplice::Abort()
{
    CStreamWriteFilterSplice::Abort();
    encoder.Abort();
    checkThread.Abort();
}

// A failure of output already holds the error.
bool CStreamWriteFilterGzipSplice::EncoderFailed()
{
    if (sinkRefused)
        return false;
    return Failed(encoder.OutOfMemory() ? EStreamError::OutOfMemory() : CompressionError(0));
}

bool CStreamWriteFilterGzipSplice::Start()
{
    unsigned char header[gzipmember::headerBytes];
    gzipmember::MakeHeader(header, level);
    return Emit(header, sizeof header);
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
    if (!FlushBits())
        return false;
    unsigned windowLength;
    const unsigned char* window = Recent(windowLength);
    if (!encoder.Begin(window, windowLength, bits.PendingCount(), bits.PendingValue()))
        return EncoderFailed();
    bits.DropPending();
    partOpen = true;
    return true;
}

// After this the output stands at a byte boundary with no bits pending,
// and crc and total cover the part's data.
bool CStreamWriteFilterGzipSplice::ClosePart(bool last)
{
    if (!partOpen)
        return true;
    partOpen = false;
    if (!encoder.End(last, sink))
        return EncoderFailed();
    crc = crc32_combine(crc, encoder.PartCrc(), static_cast<z_off_t>(encoder.PartSize()));
    total += static_cast<long long>(encoder.PartSize());
    return true;
}

bool CStreamWriteFilterGzipSplice::Fresh(const unsigned char* data, size_t length)
{
    if (!OpenPart())
        return false;
    return encoder.Add(data, length, sink) || EncoderFailed();
}

bool CStreamWriteFilterGzipSplice::Copyable(const TSpliceBlock& block)
{
    return block.bitEnd - block.bitStart >= 10;  // header and end code at the least
}

// The block's first bit is its last-block flag, the next two its type. A
// block that is copied keeps its place in the byte (empty blocks bring the
// output there first) and loses its flag, which is written as 0 in front
// of it: what the reader reports may be a run of several blocks, and a
// stored block inside the run has length fields that only stay on a byte
// boundary when the run moves by whole bytes.
bool CStreamWriteFilterGzipSplice::Copy(const TSpliceBlock& block, const unsigned char* data)
{
    if (!ClosePart(false) || !ReadSpan(block))
        return false;
    crc = Crc32(static_cast<uint32_t>(crc), data, static_cast<size_t>(block.dataLength));
    total += block.dataLength;
    const std::vector<unsigned char>& span = Span();
    int offset = static_cast<int>(block.bitStart % 8);
    unsigned first = (span[0] | (span.size() > 1 ? static_cast<unsigned>(span[1]) << 8 : 0u)) >> offset;
    unsigned type = (first >> 1) & 3;
    bool ok;
    if (type == 0) {
        ok = CopyStored(data, block.dataLength);
    } else if (type == 3) {
        ok = Failed(CompressionError(0));
    } else {
        bits.PadWithEmptyBlocks(offset);
        bits.PutBits(0, 1);
        bits.PutSpan(span.data() + (offset + 1) / 8, (offset + 1) % 8, block.bitEnd - block.bitStart - 1);
        ok = true;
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

// The last part (empty when the data ended with a copied block) ends the
// deflate stream; the trailer is the CRC-32 and size of the new data. Then
// the decoding thread must have seen exactly that.
bool CStreamWriteFilterGzipSplice::Finish()
{
    if (!OpenPart() || !ClosePart(true) || !FlushBits())
        return false;
    if (total != Decided())
        return Failed(CompressionError(0));
    unsigned char trailer[gzipmember::trailerBytes];
    gzipmember::MakeTrailer(trailer, crc, static_cast<unsigned long long>(total));
    if (!Emit(trailer, sizeof trailer) || !FlushEmitted())
        return false;
    if (!checkThread.Close() || decoded.DecodedLength() != total || decoded.DecodedCrc() != crc)
        return Failed(CompressionError(0));
    return true;
}
