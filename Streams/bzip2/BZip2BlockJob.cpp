// CBZip2BlockJob: a block compressed by libbz2 as a one-block stream, and found in it.
#include "BZip2BlockJob.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BZip2Layout.h"

CBZip2BlockJob::~CBZip2BlockJob()
{
    for (TArea& area : areas)
        std::free(area.memory);
}

void CBZip2BlockJob::Refill(std::vector<unsigned char>& data, size_t keepCapacity)
{
    input.swap(data);
    data.clear();
    inputBytes = input.size();
    keepInput = keepCapacity;
}

// Input buffers grown large by long runs are not kept for the next block.
void CBZip2BlockJob::Run()
{
    ok = Compress() && LocateBlock() && (!check || Decodes());
    if (input.capacity() > keepInput)
        std::vector<unsigned char>().swap(input);
    if (decoded.capacity() > keepInput)
        std::vector<unsigned char>().swap(decoded);
}

// libbz2's allocator: an area of the same size that is free, else a new one.
void* CBZip2BlockJob::Allocate(void* job, int items, int size)
{
    std::vector<TArea>& areas = static_cast<CBZip2BlockJob*>(job)->areas;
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

void CBZip2BlockJob::Release(void* job, void* memory)
{
    for (TArea& area : static_cast<CBZip2BlockJob*>(job)->areas)
        if (area.memory == memory)
            area.inUse = false;
}

// A fresh libbz2 stream that takes its memory from the job's areas.
void CBZip2BlockJob::UseAreas(bz_stream& stream)
{
    std::memset(&stream, 0, sizeof stream);
    stream.bzalloc = Allocate;
    stream.bzfree = Release;
    stream.opaque = this;
}

// libbz2 writes at most 1% + 600 bytes more than it reads; runs shrink to a
// fraction, so the buffer starts small for long inputs and grows if needed.
bool CBZip2BlockJob::Compress()
{
    bz_stream stream;
    UseAreas(stream);
    if (BZ2_bzCompressInit(&stream, level, 0, 0) != BZ_OK)
        return false;
    stream.next_in = reinterpret_cast<char*>(input.data());
    stream.avail_in = static_cast<unsigned>(input.size());
    compressed.resize(std::min<size_t>(input.size() + input.size() / 100 + 600, 1 << 20));
    size_t used = 0;
    int status;
    for (;;) {
        if (used == compressed.size())
            compressed.resize(compressed.size() * 2);
        stream.next_out = reinterpret_cast<char*>(compressed.data() + used);
        stream.avail_out = static_cast<unsigned>(compressed.size() - used);
        status = BZ2_bzCompress(&stream, BZ_FINISH);
        used = compressed.size() - stream.avail_out;
        if (status != BZ_FINISH_OK)
            break;
    }
    (void)BZ2_bzCompressEnd(&stream);  // BZ_OK on a stream that was set up
    compressed.resize(used);
    return status == BZ_STREAM_END;
}

// The stream must be our level's header, one block, and the trailer.
bool CBZip2BlockJob::LocateBlock()
{
    return CBZip2Layout::LocateBlock(compressed.data(), compressed.size(), level, blockBits, blockCRC);
}

// The private stream must decode to exactly the input: one more byte of
// room shows output beyond it.
bool CBZip2BlockJob::Decodes()
{
    bz_stream stream;
    UseAreas(stream);
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return false;
    decoded.resize(input.size() + 1);
    stream.next_in = reinterpret_cast<char*>(compressed.data());
    stream.avail_in = static_cast<unsigned>(compressed.size());
    stream.next_out = reinterpret_cast<char*>(decoded.data());
    stream.avail_out = static_cast<unsigned>(decoded.size());
    int status = BZ2_bzDecompress(&stream);
    bool same = status == BZ_STREAM_END && stream.avail_out == 1 && stream.avail_in == 0 &&
                std::memcmp(decoded.data(), input.data(), input.size()) == 0;
    (void)BZ2_bzDecompressEnd(&stream);  // BZ_OK on a stream that was set up
    return same;
}

// libbz2's compressor holds two arrays of 4 bytes per block byte and a
// 256 KiB table; the private stream it writes is at most the block plus 1%
// and 600 bytes, and may be copied once as it grows. Checking adds the
// decoder's array of 4 bytes per block byte and the decoded input.
uint64_t CBZip2BlockJob::JobMemory(int level, size_t inputBytes, bool check)
{
    const uint64_t blockBytes = static_cast<uint64_t>(std::clamp(level, 1, 9)) * 100000;
    uint64_t memory = inputBytes + 8 * blockBytes + 2 * (blockBytes + blockBytes / 100 + 600) + (512 << 10);
    return check ? memory + inputBytes + 4 * blockBytes + (64 << 10) : memory;
}
