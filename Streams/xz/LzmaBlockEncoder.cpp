// CLzmaBlockEncoder: one xz block per call, checked by decoding it again.
#include "LzmaBlockEncoder.h"

#include <cstdlib>
#include <cstring>

#include "XzStreamParts.h"

// Leaves the finished xz stream in the stream member for Split to take apart. True only when the
// encoder reached the end of the stream, so a full output buffer counts as failure too.
bool CLzmaBlockEncoder::Compress(const uint8_t* data, size_t length, lzma_check check)
{
    lzma_options_lzma options;
    if (!CXzStreamParts::BlockOptions(static_cast<uint32_t>(level), blockData, options))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_mt mt;
    std::memset(&mt, 0, sizeof mt);
    mt.threads = static_cast<uint32_t>(threads);
    // The block size alone decides where blocks are cut: two and a half times blockData of input
    // gives three blocks, the last one half full.
    mt.block_size = blockData;
    mt.filters = filters;
    mt.check = check;
    CMemoryBudget::CTicket memory;
    if (budget != nullptr) {
        // The stream the encoder writes and the copy its blocks are checked
        // against come on top of the encoder's threads.
        const uint64_t buffers = lzma_stream_buffer_bound(length) + blockData;
        const uint64_t share = budget->CoderShare();
        uint64_t need = lzma_stream_encoder_mt_memusage(&mt);
        // Drops one thread at a time until encoder and buffers fit the share. With a share of 100,
        // buffers of 20 and needs of 120, 95 and 70 for four, three and two threads, the sums 140
        // and 115 are too much and 90 fits, so two threads run. At one thread the loop stops even
        // if the sum is still over the share. UINT64_MAX means liblzma could not work out a
        // figure, so it must not enter the addition, where it would wrap.
        while (mt.threads > 1 && need != UINT64_MAX && need + buffers > share) {
            mt.threads--;
            need = lzma_stream_encoder_mt_memusage(&mt);
        }
        memory = budget->Reserve((need != UINT64_MAX ? need : 0) + buffers);
    }
    lzma_stream coder = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&coder, &mt) != LZMA_OK)
        return false;
    stream.resize(lzma_stream_buffer_bound(length));
    coder.next_in = data;
    coder.avail_in = length;
    coder.next_out = stream.data();
    coder.avail_out = stream.size();
    lzma_ret rc;
    do
        rc = lzma_code(&coder, LZMA_FINISH);
    while (rc == LZMA_OK && coder.avail_out > 0);
    // Split finds the footer by counting back from the end of stream, so the unused tail has to go
    // first.
    stream.resize(stream.size() - coder.avail_out);
    lzma_end(&coder);
    return rc == LZMA_STREAM_END;
}

// The stream's footer gives its index, and the index each block's offset
// and sizes.
bool CLzmaBlockEncoder::Split(std::vector<TXzBlock>& blocks)
{
    // Room for a header and a footer, 12 bytes each; without it the subtractions below would wrap.
    if (stream.size() < 2 * LZMA_STREAM_HEADER_SIZE)
        return false;
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, stream.data() + stream.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK ||
        footer.backward_size > stream.size() - 2 * LZMA_STREAM_HEADER_SIZE)
        return false;
    // For a stream of 1000 bytes and a backward_size of 20 the index starts at 1000 - 12 - 20 =
    // 968, and decoding it must stop at 988, where the footer begins.
    size_t indexStart = stream.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
    lzma_index* index = nullptr;
    uint64_t memory = UINT64_MAX;
    size_t pos = indexStart;
    if (lzma_index_buffer_decode(&index, &memory, nullptr, stream.data(), &pos, stream.size()) != LZMA_OK)
        return false;
    bool ok = pos == stream.size() - LZMA_STREAM_HEADER_SIZE;
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    blocks.clear();
    // lzma_index_iter_next returns true when no block is left, hence the negation.
    while (ok && !lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        // Offsets count from the stream's start, header included.
        lzma_vli offset = iter.block.compressed_file_offset;
        lzma_vli size = iter.block.total_size;
        ok = offset + size <= indexStart;
        // Leaves the loop rather than the method, so that the index is still freed below.
        if (!ok)
            break;
        TXzBlock block;
        block.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                           stream.begin() + static_cast<std::ptrdiff_t>(offset + size));
        // The unpadded size leaves out the block padding that total_size, and so bytes, includes.
        block.unpaddedSize = iter.block.unpadded_size;
        block.uncompressedSize = iter.block.uncompressed_size;
        blocks.push_back(std::move(block));
    }
    lzma_index_end(index, nullptr);
    return ok && !blocks.empty();
}

// On false, blocks may already hold blocks that failed the comparison or were not yet compared, so
// the caller must not use them.
bool CLzmaBlockEncoder::Encode(const uint8_t* data, size_t length, lzma_check check, std::vector<TXzBlock>& blocks)
{
    if (length == 0 || !Compress(data, length, check) || !Split(blocks))
        return false;
    size_t at = 0;
    for (const TXzBlock& block : blocks) {
        // at never exceeds length, so the subtraction cannot wrap, and the size test keeps Decodes
        // from reading past data. With a length of 100 and blocks of 40, 40 and 20, at goes 40,
        // 80, 100.
        if (block.uncompressedSize > length - at || !Decodes(block, check, data + at, block.uncompressedSize))
            return false;
        at += block.uncompressedSize;
    }
    return at == length;
}

bool CLzmaBlockEncoder::Decodes(const TXzBlock& encoded, lzma_check check, const uint8_t* data, size_t length)
{
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block;
    std::memset(&block, 0, sizeof block);
    // From version 1 on liblzma reads ignore_check, which the memset left false, so the block's
    // check is verified. A block does not name its check type, so the caller passes it in.
    block.version = 1;
    block.check = check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(encoded.bytes[0]);
    // The first byte gives the header's size, (byte + 1) * 4, so 2 means 12 bytes; the decoder
    // reads that many, so they must be there.
    if (block.header_size > encoded.bytes.size() ||
        lzma_block_header_decode(&block, nullptr, encoded.bytes.data()) != LZMA_OK)
        return false;
    // With room for exactly length bytes, a block that holds more fails to decode, and one that
    // holds less is caught by outPos.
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
    return rc == LZMA_OK && inPos == encoded.bytes.size() && outPos == length &&
           std::memcmp(decoded.data(), data, length) == 0;
}
