// CLzmaBlockEncoder: one xz block per call, checked by decoding it again.
#include "LzmaBlockEncoder.h"

#include <cstdlib>
#include <cstring>

// Compresses one buffer into a complete xz block with LZMA2, then decodes that block and compares
// it with the input, so true means the data came back identical. The sizes stored in out come from
// what liblzma filled into its block record. The decode buffer is a member reused by later calls,
// so two threads must not share one object.
bool CLzmaBlockEncoder::Encode(const uint8_t* data, size_t length, lzma_check check, TXzBlock& out)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, static_cast<uint32_t>(level)))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_block block;
    std::memset(&block, 0, sizeof block);
    block.version = 1;
    block.check = check;
    block.filters = filters;
    block.compressed_size = LZMA_VLI_UNKNOWN;
    block.uncompressed_size = LZMA_VLI_UNKNOWN;
    out.bytes.resize(lzma_block_buffer_bound(length));
    size_t written = 0;
    if (lzma_block_buffer_encode(&block, nullptr, data, length, out.bytes.data(), &written, out.bytes.size()) !=
        LZMA_OK)
        return false;
    out.bytes.resize(written);
    // Header, compressed data and check without the padding; 0 means liblzma found the record
    // invalid, which the return below turns into false.
    out.unpaddedSize = lzma_block_unpadded_size(&block);
    out.uncompressedSize = block.uncompressed_size;
    return out.unpaddedSize != 0 && out.uncompressedSize == length && Decodes(out, check, data, length);
}

bool CLzmaBlockEncoder::Decodes(const TXzBlock& encoded, lzma_check check, const uint8_t* data, size_t length)
{
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block;
    std::memset(&block, 0, sizeof block);
    block.version = 1;
    block.check = check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(encoded.bytes[0]);
    // The header decoder reads header_size bytes, so the size is compared with the buffer first.
    if (block.header_size > encoded.bytes.size() ||
        lzma_block_header_decode(&block, nullptr, encoded.bytes.data()) != LZMA_OK)
        return false;
    decoded.resize(length);
    size_t inPos = block.header_size;
    size_t outPos = 0;
    lzma_ret rc = lzma_block_buffer_decode(&block, nullptr, encoded.bytes.data(), &inPos, encoded.bytes.size(),
                                           decoded.data(), &outPos, decoded.size());
    for (lzma_filter& f : filters) {
        if (f.id == LZMA_VLI_UNKNOWN)
            break;
        free(f.options);  // liblzma allocated them with malloc
    }
    // inPos must reach the end, so bytes left over behind the block also count as failure.
    return rc == LZMA_OK && inPos == encoded.bytes.size() && outPos == length &&
           std::memcmp(decoded.data(), data, length) == 0;
}
