// CStreamWriteFilterXzSplice: one xz stream of copied and fresh blocks.
#include "StreamWriteFilterXzSplice.h"

#include <algorithm>
#include <cstring>

#include "LzmaBlockEncoder.h"
#include "StreamWriteFilterEncode.h"
#include "StreamWriteFilterXz.h"
#include "XzStreamParts.h"

namespace {
int PresetLevel(int level) { return level > 0 ? level : 6; }
}

CStreamWriteFilterXzSplice::CStreamWriteFilterXzSplice(IStreamWrite* out, ISpliceMap& spliceMap, CFileReadAt& old,
                                                       int level, int threads, CMemoryBudget* budget)
    : CStreamWriteFilterXzSplice(out, spliceMap, old,
                                 new CLzmaBlockEncoder(PresetLevel(level), seamBlock, seamChunk, threads, budget),
                                 MakeRunEncoder(PresetLevel(level), threads, budget))
{
}

CStreamWriteFilterXzSplice::CStreamWriteFilterXzSplice(IStreamWrite* out, ISpliceMap& spliceMap, CFileReadAt& old,
                                                       IXzBlockEncoder* seamEncoder, IXzBlockEncoder* runEncoder)
    : CStreamWriteFilterSplice(out, spliceMap, old, maxBlock, 0), seams(seamEncoder), runs(runEncoder)
{
}

// The blocks CStreamWriteFilterXz makes; one call takes a block for every
// thread that half the memory budget allows.
IXzBlockEncoder* CStreamWriteFilterXzSplice::MakeRunEncoder(int level, int threads, CMemoryBudget* budget)
{
    const uint64_t block = CStreamWriteFilterXz::defaultBlockSize;
    const uint64_t memory = budget != nullptr ? budget->Bytes() / 2 : UINT64_MAX;
    int used = CStreamWriteFilterXz::ThreadsWithinMemory(level, threads, block, memory);
    return new CLzmaBlockEncoder(level, block, block * static_cast<uint64_t>(used), used, budget);
}

CStreamWriteFilterXzSplice::~CStreamWriteFilterXzSplice()
{
    Abort();  // after Close this does nothing
    lzma_index_end(index, nullptr);
}

bool CStreamWriteFilterXzSplice::Start()
{
    check = static_cast<lzma_check>(map.StreamDetail(LZMA_CHECK_CRC64));
    if (!lzma_check_is_supported(check))
        check = LZMA_CHECK_CRC64;
    index = lzma_index_init(nullptr);
    lzma_stream_flags flags;
    std::memset(&flags, 0, sizeof flags);
    flags.check = check;
    uint8_t header[LZMA_STREAM_HEADER_SIZE];
    if (index == nullptr || lzma_stream_header_encode(&flags, header) != LZMA_OK)
        return Failed(CompressionError(0));
    return Emit(header, sizeof header);
}

bool CStreamWriteFilterXzSplice::AddRecord(lzma_vli unpadded, lzma_vli uncompressed)
{
    lzma_ret rc = lzma_index_append(index, nullptr, unpadded, uncompressed);
    if (rc != LZMA_OK)
        return Failed(CompressionError(rc));
    total += static_cast<long long>(uncompressed);
    return true;
}

bool CStreamWriteFilterXzSplice::EncodeFresh(IXzBlockEncoder& encoder, size_t length)
{
    std::vector<unsigned char>& fresh = HeldFresh();
    if (!encoder.Encode(fresh.data(), length, check, encoded))
        return Failed(CompressionError(0));
    for (const TXzBlock& block : encoded) {
        if (!Emit(block.bytes.data(), block.bytes.size()) || !AddRecord(block.unpaddedSize, block.uncompressedSize))
            return false;
    }
    fresh.erase(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
}

// The stretch ends: a copy follows, or (last) the data ends.
bool CStreamWriteFilterXzSplice::FlushFresh(bool last)
{
    IXzBlockEncoder& encoder = EndStretch(last) ? *runs : *seams;
    while (!HeldFresh().empty()) {
        if (!EncodeFresh(encoder, std::min(HeldFresh().size(), encoder.ChunkData())))
            return false;
    }
    return true;
}

bool CStreamWriteFilterXzSplice::Fresh(const unsigned char* data, size_t length)
{
    if (!HoldFresh(data, length, runs->BlockData()))
        return true;
    while (HeldFresh().size() >= runs->ChunkData()) {
        if (!EncodeFresh(*runs, runs->ChunkData()))
            return false;
    }
    return true;
}

// The check type is known here: the reader gives it before any data, and
// the writer decides nothing before it has data.
bool CStreamWriteFilterXzSplice::Copyable(const TSpliceBlock& block)
{
    lzma_check wanted = static_cast<lzma_check>(map.StreamDetail(LZMA_CHECK_CRC64));
    return block.detail == wanted && (wanted == LZMA_CHECK_CRC32 || wanted == LZMA_CHECK_CRC64);
}

// The check field ends the block: the data's CRC32 or CRC64, little endian.
bool CStreamWriteFilterXzSplice::Copy(const TSpliceBlock& block, const unsigned char* data)
{
    if (!FlushFresh(false) || !ReadSpan(block))
        return false;
    const std::vector<unsigned char>& span = Span();
    size_t length = static_cast<size_t>(block.dataLength);
    uint64_t sum = check == LZMA_CHECK_CRC32 ? lzma_crc32(data, length, 0) : lzma_crc64(data, length, 0);
    uint32_t checkSize = lzma_check_size(check);
    bool ok = span.size() > checkSize;
    for (uint32_t i = 0; ok && i < checkSize; i++)
        ok = span[span.size() - checkSize + i] == static_cast<unsigned char>(sum >> (8 * i));
    if (!ok)
        return Failed(CompressionError(0));
    return Emit(span.data(), span.size()) &&
           AddRecord(static_cast<lzma_vli>(block.unpaddedSize), static_cast<lzma_vli>(block.dataLength));
}

// The member index when one is due (the stream's last block, where pixz
// looks for it), then the index, then the footer naming its size; the index
// must account for exactly the data written.
bool CStreamWriteFilterXzSplice::Finish()
{
    if (!FlushFresh(true))
        return false;
    if (static_cast<long long>(lzma_index_uncompressed_size(index)) != Decided() || total != Decided())
        return Failed(CompressionError(0));
    if (memberIndex != nullptr && memberIndex->Due()) {
        std::vector<unsigned char> members;
        memberIndex->Build(total, members);
        TXzBlock block;
        if (!CXzStreamParts::EncodeWholeBlock(members.data(), members.size(), check, block))
            return Failed(CompressionError(0));
        if (!Emit(block.bytes.data(), block.bytes.size()) || !AddRecord(block.unpaddedSize, block.uncompressedSize))
            return false;
    }
    std::vector<uint8_t> tail;
    if (!CXzStreamParts::AppendTail(index, check, tail))
        return Failed(CompressionError(0));
    return Emit(tail.data(), tail.size());
}
