// CXzStreamParts: whole blocks, index and footer through liblzma's buffer calls.
#include "XzStreamParts.h"

#include <cstring>

bool CXzStreamParts::BlockOptions(uint32_t level, size_t blockData, lzma_options_lzma& options)
{
    // lzma_lzma_preset returns true on failure, hence the inverted test.
    if (lzma_lzma_preset(&options, level))
        return false;
    // Clamps downwards only: at a preset dictionary of 8 MiB, a 1 MiB block gets 1 MiB and a
    // 100-byte block gets LZMA_DICT_SIZE_MIN (4096). The cast can't truncate, since blockData is
    // below the 32-bit dict_size here.
    if (options.dict_size > blockData)
        options.dict_size = blockData < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : static_cast<uint32_t>(blockData);
    return true;
}

bool CXzStreamParts::EncodeWholeBlock(const uint8_t* data, size_t length, lzma_check check, TXzBlock& encoded)
{
    lzma_options_lzma options;
    if (!BlockOptions(LZMA_PRESET_DEFAULT, length, options))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_block block;
    std::memset(&block, 0, sizeof block);
    block.version = 1;
    block.check = check;
    block.filters = filters;
    // Room for the worst case, incompressible data included; cut to the bytes really written once
    // pos is known.
    encoded.bytes.resize(lzma_block_buffer_bound(length));
    size_t pos = 0;
    if (lzma_block_buffer_encode(&block, nullptr, data, length, encoded.bytes.data(), &pos, encoded.bytes.size()) !=
        LZMA_OK)
        return false;
    encoded.bytes.resize(pos);
    // The size an index record needs: header, compressed data and check without the block padding,
    // so it may be up to 3 less than bytes.size(). 0 means liblzma found the block's fields
    // invalid.
    encoded.unpaddedSize = lzma_block_unpadded_size(&block);
    encoded.uncompressedSize = block.uncompressed_size;
    return encoded.unpaddedSize != 0;
}

bool CXzStreamParts::AppendTail(const lzma_index* index, lzma_check check, std::vector<uint8_t>& out)
{
    size_t start = out.size();
    // Header and footer have the same size, so this is exactly index plus footer.
    out.resize(start + static_cast<size_t>(lzma_index_size(index)) + LZMA_STREAM_HEADER_SIZE);
    size_t pos = start;
    lzma_ret rc = lzma_index_buffer_encode(index, out.data(), &pos, out.size());
    lzma_stream_flags flags;
    std::memset(&flags, 0, sizeof flags);
    flags.check = check;
    flags.backward_size = lzma_index_size(index);
    if (rc == LZMA_OK)
        rc = lzma_stream_footer_encode(&flags, out.data() + pos);
    // The footer call doesn't move pos, which still marks the index's end.
    return rc == LZMA_OK && pos + LZMA_STREAM_HEADER_SIZE == out.size();
}

bool CXzStreamParts::ReadTail(const std::vector<uint8_t>& tail, lzma_index*& index, lzma_stream_flags& flags)
{
    index = nullptr;
    if (tail.size() <= LZMA_STREAM_HEADER_SIZE)
        return false;
    size_t indexEnd = tail.size() - LZMA_STREAM_HEADER_SIZE;
    // backward_size must span everything before the footer, so the index starts at the tail's
    // first byte.
    if (lzma_stream_footer_decode(&flags, tail.data() + indexEnd) != LZMA_OK || flags.backward_size != indexEnd)
        return false;
    uint64_t memory = UINT64_MAX;
    size_t pos = 0;
    if (lzma_index_buffer_decode(&index, &memory, nullptr, tail.data(), &pos, indexEnd) == LZMA_OK && pos == indexEnd)
        return true;
    // Decoding may have succeeded but stopped short of indexEnd, leaving an index to free; after a
    // failed decode index is null, which lzma_index_end accepts.
    lzma_index_end(index, nullptr);
    index = nullptr;
    return false;
}
