// CXzBlockDecodeJob: decoding one block apart from its stream.
#include "XzBlockDecodeJob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {

// The filter options that lzma_block_header_decode allocated.
void FreeFilters(lzma_filter* filters)
{
    for (size_t i = 0; i <= LZMA_FILTERS_MAX; i++) {
        free(filters[i].options);  // liblzma allocated them with malloc
        filters[i] = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
    }
}

// The data grows as it is decoded, so that a header that states a large
// size costs memory only for data that really comes.
lzma_ret DecodeData(lzma_stream& coder, uint64_t expected, std::vector<uint8_t>& out)
{
    const size_t firstRoom = 1 << 20;
    size_t produced = 0;
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK) {
        if (produced == out.size() && out.size() < expected)
            out.resize(static_cast<size_t>(std::min<uint64_t>(expected, std::max(out.size() * 2, firstRoom))));
        coder.next_out = out.data() + produced;
        coder.avail_out = out.size() - produced;
        // liblzma says LZMA_BUF_ERROR when a call can make no progress.
        rc = lzma_code(&coder, LZMA_FINISH);
        produced = out.size() - coder.avail_out;
    }
    out.resize(produced);
    // The block must end exactly with the bytes and give exactly the size.
    if (rc == LZMA_STREAM_END && (coder.avail_in != 0 || produced != expected))
        rc = LZMA_DATA_ERROR;
    return rc;
}

lzma_ret DecodeBlock(const std::vector<uint8_t>& bytes, lzma_check check, uint64_t expected, std::vector<uint8_t>& out)
{
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    for (lzma_filter& f : filters)
        f = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
    lzma_block block;
    std::memset(&block, 0, sizeof block);
    block.version = 1;
    block.check = check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(bytes[0]);
    if (bytes.size() < block.header_size)
        return LZMA_DATA_ERROR;
    lzma_ret rc = lzma_block_header_decode(&block, nullptr, bytes.data());
    lzma_stream coder = LZMA_STREAM_INIT;
    if (rc == LZMA_OK)
        rc = lzma_block_decoder(&coder, &block);
    if (rc == LZMA_OK) {
        coder.next_in = bytes.data() + block.header_size;
        coder.avail_in = bytes.size() - block.header_size;
        rc = DecodeData(coder, expected, out);
    }
    lzma_end(&coder);
    FreeFilters(filters);
    return rc;
}

}  // namespace

void CXzBlockDecodeJob::Run()
{
    spanCrc = static_cast<unsigned>(crc32_z(0, bytes.data(), bytes.size()));
    result = bytes.empty() ? LZMA_DATA_ERROR : DecodeBlock(bytes, check, expected, out);
}
