// CXzLastStream: footer, index, then the stream they describe.
#include "XzLastStream.h"

#include <lzma.h>

#include <memory>

#include "XzPieceEncoder.h"

namespace {

// A stream of one block has an index of a few bytes; a larger one is not
// what this looks for, and is not read.
constexpr uint64_t maxIndexBytes = 1024;

struct TIndexFree
{
    void operator()(lzma_index* index) const { lzma_index_end(index, nullptr); }
};

// The stream whose footer ends the file: its size in the file and the size
// it decodes to; ok false when the footer or the index before it is not
// one of a single-block stream.
int Describe(CFileReadAt& file, long long fileLength, uint64_t& streamSize, uint64_t& decodedSize, bool& ok)
{
    ok = false;
    uint8_t footer[LZMA_STREAM_HEADER_SIZE];
    if (fileLength < 2 * LZMA_STREAM_HEADER_SIZE)
        return 0;
    if (int rc = file.ReadAt(footer, sizeof footer, fileLength - LZMA_STREAM_HEADER_SIZE))
        return rc;
    lzma_stream_flags flags;
    if (lzma_stream_footer_decode(&flags, footer) != LZMA_OK || flags.backward_size > maxIndexBytes ||
        static_cast<long long>(flags.backward_size) > fileLength - 2 * LZMA_STREAM_HEADER_SIZE)
        return 0;
    std::vector<uint8_t> indexBytes(flags.backward_size);
    const long long indexStart = fileLength - LZMA_STREAM_HEADER_SIZE - static_cast<long long>(indexBytes.size());
    if (int rc = file.ReadAt(indexBytes.data(), static_cast<long long>(indexBytes.size()), indexStart))
        return rc;
    lzma_index* raw = nullptr;
    uint64_t memoryLimit = UINT64_MAX;
    size_t taken = 0;
    lzma_ret ret = lzma_index_buffer_decode(&raw, &memoryLimit, nullptr, indexBytes.data(), &taken, indexBytes.size());
    std::unique_ptr<lzma_index, TIndexFree> index(raw);
    if (ret != LZMA_OK || taken != indexBytes.size() || lzma_index_block_count(index.get()) != 1)
        return 0;
    streamSize = lzma_index_stream_size(index.get());
    decodedSize = lzma_index_uncompressed_size(index.get());
    ok = true;
    return 0;
}

}  // namespace

int CXzLastStream::Find(CFileReadAt& file, long long fileLength, uint64_t limit, const unsigned char* prefix,
                    size_t prefixLength, long long& start,
                        std::vector<unsigned char>& decoded, bool& found)
{
    found = false;
    uint64_t streamSize = 0;
    uint64_t decodedSize = 0;
    bool ok = false;
    if (int rc = Describe(file, fileLength, streamSize, decodedSize, ok))
        return rc;
    // No encoder makes a stream larger than its bound, so a size beyond it
    // is a damaged footer, never a reason to read that much.
    if (!ok || decodedSize > limit || streamSize > lzma_stream_buffer_bound(decodedSize) ||
        streamSize > static_cast<uint64_t>(fileLength))
        return 0;
    std::vector<unsigned char> stream(streamSize);
    start = fileLength - static_cast<long long>(streamSize);
    if (int rc = file.ReadAt(stream.data(), static_cast<long long>(streamSize), start))
        return rc;
    found = CXzPieceEncoder::DecodeStream(stream.data(), stream.size(), decodedSize, decoded, prefix, prefixLength);
    return 0;
}
