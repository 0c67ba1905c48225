// CXzPieceEncoder: each piece of the tar an xz stream of its own.
#include "XzPieceEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A dictionary larger than the piece holds nothing more; liblzma takes
// none smaller than 4 KiB.
constexpr size_t minDictionary = 4096;

struct TStreamEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

}  // namespace

// The preset's LZMA2 options with the dictionary no larger than the piece,
// so that neither coder allocates for data it never sees.
bool CXzPieceEncoder::Filters(size_t length, lzma_options_lzma& options) const
{
    if (!LevelOk() || lzma_lzma_preset(&options, static_cast<uint32_t>(level)))
        return false;
    options.dict_size = static_cast<uint32_t>(std::clamp<size_t>(length, minDictionary, options.dict_size));
    return true;
}

// lzma_stream_buffer_encode keeps its state on the stack of the calling
// worker, so several pieces are encoded at once without sharing anything.
bool CXzPieceEncoder::Encode(const unsigned char* data, size_t length, uint32_t,
                             std::vector<unsigned char>& out) const
{
    lzma_options_lzma options;
    if (!Filters(length, options))
        return false;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    out.resize(lzma_stream_buffer_bound(length));
    size_t produced = 0;
    if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, data, length, out.data(), &produced,
                                  out.size()) != LZMA_OK)
        return false;
    out.resize(produced);
    return true;
}

// Without LZMA_CONCATENATED the decoder takes exactly one stream; it checks
// the block's CRC64 and the sizes its index states. That the stream takes
// every byte of the piece and fills exactly decodedLength bytes is checked
// here: a second stream behind it, or more data than claimed, is refused.
// The prefix is decoded first, so that a stream of something else costs
// no more than its first block's start.
bool CXzPieceEncoder::DecodeStream(const unsigned char* data, size_t length, size_t decodedLength,
                                   std::vector<unsigned char>& out, const unsigned char* prefix, size_t prefixLength)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, decoderMemoryLimit, 0) != LZMA_OK)
        return false;
    std::unique_ptr<lzma_stream, TStreamEnd> owner(&stream);
    out.resize(decodedLength);
    stream.next_in = data;
    stream.avail_in = length;
    stream.next_out = out.data();
    stream.avail_out = std::min(prefixLength, decodedLength);
    lzma_ret ret = LZMA_OK;
    if (prefixLength > 0) {
        while (ret == LZMA_OK && stream.avail_out > 0)
            ret = lzma_code(&stream, LZMA_FINISH);
        if (stream.total_out < prefixLength || memcmp(out.data(), prefix, prefixLength) != 0)
            return false;
    }
    stream.avail_out = decodedLength - static_cast<size_t>(stream.total_out);
    while (ret == LZMA_OK)  // LZMA_BUF_ERROR once no progress is possible
        ret = lzma_code(&stream, LZMA_FINISH);
    return ret == LZMA_STREAM_END && stream.avail_in == 0 && stream.total_out == decodedLength;
}

uint64_t CXzPieceEncoder::Memory(size_t length) const
{
    lzma_options_lzma options;
    if (!Filters(length, options))
        return uint64_t{length};
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters) + uint64_t{length} + lzma_stream_buffer_bound(length);
}
