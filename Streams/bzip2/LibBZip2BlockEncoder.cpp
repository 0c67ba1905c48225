// CLibBZip2BlockEncoder: one-block bzip2 streams cut down to their block.
#include "LibBZip2BlockEncoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BZip2BitWriter.h"
#include "BZip2Layout.h"

CLibBZip2BlockEncoder::~CLibBZip2BlockEncoder()
{
    for (TArea& area : areas)
        std::free(area.memory);
}

// libbz2's allocator: an area of the same size that is free, else a new one.
void* CLibBZip2BlockEncoder::Allocate(void* encoder, int items, int size)
{
    std::vector<TArea>& areas = static_cast<CLibBZip2BlockEncoder*>(encoder)->areas;
    size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
    for (TArea& area : areas) {
        if (!area.inUse && area.size == bytes) {
            area.inUse = true;
            return area.memory;
        }
    }
    void* memory = std::malloc(bytes);
    if (memory == nullptr)
        return nullptr;
    // No exception may pass through libbz2: it then reports BZ_MEM_ERROR.
    try {
        areas.push_back(TArea{memory, bytes, true});
    } catch (const std::bad_alloc&) {
        std::free(memory);
        return nullptr;
    }
    return memory;
}

void CLibBZip2BlockEncoder::Release(void* encoder, void* memory)
{
    for (TArea& area : static_cast<CLibBZip2BlockEncoder*>(encoder)->areas)
        if (area.memory == memory)
            area.inUse = false;
}

// libbz2 writes at most 1% + 600 bytes more than it reads; runs shrink to a
// fraction, so the buffer starts small for long inputs and grows if needed.
bool CLibBZip2BlockEncoder::Compress(const unsigned char* data, size_t length, int level)
{
    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    bz.bzalloc = Allocate;
    bz.bzfree = Release;
    bz.opaque = this;
    if (BZ2_bzCompressInit(&bz, level, 0, 0) != BZ_OK)
        return false;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));  // libbz2 does not write to it
    bz.avail_in = static_cast<unsigned>(length);
    stream.resize(std::min<size_t>(length + length / 100 + 600, 1 << 20));
    size_t used = 0;
    int status;
    for (;;) {
        if (used == stream.size())
            stream.resize(stream.size() * 2);
        bz.next_out = reinterpret_cast<char*>(stream.data() + used);
        bz.avail_out = static_cast<unsigned>(stream.size() - used);
        status = BZ2_bzCompress(&bz, BZ_FINISH);
        used = stream.size() - bz.avail_out;
        if (status != BZ_FINISH_OK)
            break;
    }
    (void)BZ2_bzCompressEnd(&bz);  // BZ_OK on a stream that was set up
    stream.resize(used);
    return status == BZ_STREAM_END;
}

bool CLibBZip2BlockEncoder::CompressBlock(const unsigned char* data, size_t length, int level)
{
    return length > 0 && Compress(data, length, level) &&
           CBZip2Layout::LocateBlock(stream.data(), stream.size(), level, blockBits, blockCrc);
}

bool CLibBZip2BlockEncoder::Decodes(const unsigned char* data, size_t length)
{
    bz_stream bz;
    std::memset(&bz, 0, sizeof bz);
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    decoded.resize(length + 1);
    bz.next_in = reinterpret_cast<char*>(stream.data());
    bz.avail_in = static_cast<unsigned>(stream.size());
    bz.next_out = reinterpret_cast<char*>(decoded.data());
    bz.avail_out = static_cast<unsigned>(decoded.size());
    int rc = BZ2_bzDecompress(&bz);
    bool ok = rc == BZ_STREAM_END && bz.avail_out == 1 && bz.avail_in == 0 &&
              std::memcmp(decoded.data(), data, length) == 0;
    (void)BZ2_bzDecompressEnd(&bz);
    return ok;
}

bool CLibBZip2BlockEncoder::Encode(const unsigned char* data, size_t length, int level, TBZip2Block& block)
{
    if (!CompressBlock(data, length, level) || !Decodes(data, length))
        return false;
    CBZip2BitWriter bits;
    bits.PutSpan(stream.data() + CBZip2Layout::headerBytes, 0, static_cast<long long>(blockBits));
    bits.AlignToByte();
    block.bits.swap(bits.Bytes());
    block.bitCount = static_cast<long long>(blockBits);
    block.crc = blockCrc;
    return true;
}
