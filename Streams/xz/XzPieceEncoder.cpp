// CXzPieceEncoder: each piece of the tar an xz stream of its own.
#include "XzPieceEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "OrderedJobs.h"
#include "ReserveLarge.h"
#include "XzPieceHead.h"
#include "XzStreamParts.h"

namespace {

// A dictionary larger than the piece holds nothing more; liblzma takes
// none smaller than 4 KiB.
constexpr size_t minDictionary = 4096;

// Tar bytes in front of a cut that the encoder of what follows is given as
// its dictionary. It must know at least the byte just in front, in whose
// context the first literal is coded, and without any it would reset the
// dictionary. Tar data repeats itself megabytes apart (the same file in
// several directories), and what the encoder was not told of it cannot
// refer to. Measured on two 16-20 MiB pieces of the bench tars, continued
// some MiB in: a head's lead of 64 KiB made the piece 41% larger than
// 1 MiB did on one of them; each cut between 8 MiB parts cost 0.3-1.9% of
// the piece with 1 MiB, 0.3-1.2% with 2 MiB, and 4 MiB came within 0.2% of
// one encoder's size but took nearly its time. liblzma's match finder takes
// these bytes in nearly as slowly as it encodes, so each costs about as
// much time as the same bytes of the part.
constexpr size_t dictionaryLead = 2 << 20;

// The first chunk of a continuation must keep the dictionary the head's
// chunks filled: a stored chunk without a reset (0x02), or an LZMA chunk
// that resets the state and sets properties but not the dictionary.
bool KeepsDictionary(unsigned char control)
{
    return control == 0x02 || (control >= 0xC0 && control < 0xE0);
}

// The first chunk of a block resets the dictionary: stored (0x01) or LZMA
// with everything reset (0xE0 and up).
bool ResetsDictionary(unsigned char control)
{
    return control == 0x01 || control >= 0xE0;
}

// Raw LZMA2 chunks of data[from, to), the lead bytes in front given to the
// encoder as its dictionary (none: the chunks start the block). They end
// with the end marker, which a part followed by another drops.
bool EncodeChunks(lzma_options_lzma options, const unsigned char* data, size_t from, size_t to, size_t lead,
                  std::vector<unsigned char>& out)
{
    options.preset_dict = lead > 0 ? data + (from - lead) : nullptr;
    options.preset_dict_size = static_cast<uint32_t>(lead);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const bool encoded = ProduceIntoRoom(
        lzma_block_buffer_bound(to - from), out, [&](unsigned char* room, size_t bound, size_t& produced) {
            return lzma_raw_buffer_encode(filters, nullptr, data + from, to - from, room, &produced, bound) ==
                   LZMA_OK;
        });
    if (!encoded || out.size() < 2 || out.back() != 0x00)
        return false;
    return lead > 0 ? KeepsDictionary(out[0]) : ResetsDictionary(out[0]);
}

void PutLittleEndian(uint64_t value, size_t bytes, std::vector<unsigned char>& out)
{
    for (size_t i = 0; i < bytes; i++)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The block's check of its data, as the stream header names it.
bool PutCheck(lzma_check check, const unsigned char* data, size_t length, std::vector<unsigned char>& out)
{
    if (check == LZMA_CHECK_CRC64)
        PutLittleEndian(lzma_crc64(data, length, 0), 8, out);
    else if (check == LZMA_CHECK_CRC32)
        PutLittleEndian(lzma_crc32(data, length, 0), 4, out);
    return check == LZMA_CHECK_NONE || check == LZMA_CHECK_CRC64 || check == LZMA_CHECK_CRC32;
}

struct TStreamEnd
{
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

}  // namespace

// One part of a continued piece, encoded on a worker of its own; it reads
// the piece's data and writes only its chunks.
class CXzPieceEncoder::CPartJob : public COrderedJobs::CJob
{
public:
    CPartJob(const lzma_options_lzma& options, const unsigned char* data, size_t from, size_t to, size_t lead)
        : options(options), data(data), from(from), to(to), lead(lead)
    {
    }

    void Run() override { ok = EncodeChunks(options, data, from, to, lead, chunks); }

    const lzma_options_lzma options;
    const unsigned char* const data;
    const size_t from;
    const size_t to;
    const size_t lead;
    std::vector<unsigned char> chunks;
    bool ok = false;
};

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
// The room for the bound is left uninitialised, so that only the pages
// written cost a fault.
bool CXzPieceEncoder::Encode(const unsigned char* data, size_t length, uint32_t,
                             std::vector<unsigned char>& out) const
{
    lzma_options_lzma options;
    if (!Filters(length, options))
        return false;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return ProduceIntoRoom(lzma_stream_buffer_bound(length), out,
                           [&](unsigned char* room, size_t bound, size_t& produced) {
                               return lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr, data, length,
                                                                room, &produced, bound) == LZMA_OK;
                           });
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
    ReserveLarge(out, decodedLength);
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

// A continued piece is decoded again: its data and the decoder's dictionary
// come on top of the encoder's.
uint64_t CXzPieceEncoder::Memory(size_t length) const
{
    lzma_options_lzma options;
    if (!Filters(length, options))
        return uint64_t{length};
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters) + 2 * uint64_t{length} + lzma_stream_buffer_bound(length) +
           options.dict_size;
}

uint64_t CXzPieceEncoder::MemoryAfter(size_t length) const
{
    const uint64_t parts = (length + partSize - 1) / partSize;
    const uint64_t atOnce = std::min<uint64_t>(parts, static_cast<uint64_t>(threads));
    return Memory(length) + (atOnce - 1) * PartMemory() + lzma_block_buffer_bound(length);
}

// For the largest piece the writer cuts, whose dictionary is the largest.
uint64_t CXzPieceEncoder::PartMemory() const
{
    lzma_options_lzma options;
    if (!Filters(2 * PieceSize(), options))
        return uint64_t{partSize};
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters) + lzma_block_buffer_bound(partSize);
}

bool CXzPieceEncoder::Head(const unsigned char* piece, size_t length, size_t before, TPieceHead& head) const
{
    CXzPieceHead layout;
    size_t compressedAt = 0;
    size_t decodedAt = 0;
    if (!layout.ReadHeaders(piece, length) || !layout.LastStart(piece, length, before, compressedAt, decodedAt))
        return false;
    head.bytes.assign(piece, piece + compressedAt);
    head.tarLength = decodedAt;
    return true;
}

// The fresh chunks of data[kept, length), ending with the end marker: parts
// of equal length, at most partSize, side by side on up to threads workers,
// joined in order. Where the parts are cut depends on the lengths alone, so
// the bytes do not depend on the threads.
bool CXzPieceEncoder::FreshChunks(const lzma_options_lzma& options, const unsigned char* data, size_t kept,
                                  size_t length, std::vector<unsigned char>& chunks) const
{
    const size_t rest = length - kept;
    const size_t parts = (rest + partSize - 1) / partSize;
    COrderedJobs jobs(static_cast<int>(std::min<size_t>(parts, static_cast<size_t>(threads))));
    for (size_t i = 0; i < parts; i++) {
        const size_t from = kept + rest / parts * i;
        const size_t to = i + 1 < parts ? from + rest / parts : length;
        const size_t lead = std::min({from, dictionaryLead, size_t{options.dict_size}});
        jobs.Submit(std::make_unique<CPartJob>(options, data, from, to, lead));
    }
    chunks.clear();
    bool ok = true;
    while (std::unique_ptr<COrderedJobs::CJob> job = jobs.TakeNext(true)) {
        const CPartJob& part = static_cast<const CPartJob&>(*job);
        ok = ok && !part.OutOfMemory() && part.ok;
        if (ok)
            chunks.insert(chunks.end(), part.chunks.begin(), part.chunks.end() - 1);
    }
    chunks.push_back(0x00);
    return ok;
}

// The head's chunks cost nothing to keep; the bytes behind them are what an
// edit changed, and only they are encoded. A decoder that reaches the fresh
// chunks holds the head's data in its dictionary, which each part's
// encoder was told of in part (dictionaryLead), and the block's dictionary
// is the larger of the two, so that every distance either side uses stays
// within it. A head of headers alone starts the block afresh.
bool CXzPieceEncoder::Continue(const TPieceHead& head, const unsigned char* data, size_t length,
                               std::vector<unsigned char>& out) const
{
    const size_t kept = head.tarLength;
    CXzPieceHead layout;
    lzma_options_lzma options;
    if (kept >= length || !layout.ReadHeaders(head.bytes.data(), head.bytes.size()) ||
        !layout.WholeChunks(head.bytes.data(), head.bytes.size(), kept) || !Filters(length, options))
        return false;
    options.dict_size = std::max(options.dict_size, layout.Dictionary());
    std::vector<unsigned char> fresh;
    if (!FreshChunks(options, data, kept, length, fresh))
        return false;
    const size_t produced = fresh.size();
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_block block;
    std::memset(&block, 0, sizeof block);
    block.check = layout.Check();
    block.filters = filters;
    block.compressed_size = head.bytes.size() - layout.DataStart() + produced;
    block.uncompressed_size = length;
    if (lzma_block_header_size(&block) != LZMA_OK)
        return false;
    out.assign(head.bytes.begin(), head.bytes.begin() + LZMA_STREAM_HEADER_SIZE);
    out.resize(LZMA_STREAM_HEADER_SIZE + block.header_size);
    if (lzma_block_header_encode(&block, out.data() + LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return false;
    out.insert(out.end(), head.bytes.begin() + static_cast<std::ptrdiff_t>(layout.DataStart()), head.bytes.end());
    out.insert(out.end(), fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(produced));
    out.resize(out.size() + (4 - block.compressed_size % 4) % 4, 0);  // block padding
    if (!PutCheck(block.check, data, length, out))
        return false;
    lzma_index* index = lzma_index_init(nullptr);
    const bool ok = index != nullptr &&
                    lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), length) == LZMA_OK &&
                    CXzStreamParts::AppendTail(index, block.check, out);
    if (index != nullptr)
        lzma_index_end(index, nullptr);
    return ok;
}

bool CXzPieceEncoder::EncodeAfter(const TPieceHead& head, const unsigned char* data, size_t length, uint32_t dataCrc,
                                  std::vector<unsigned char>& out) const
{
    std::vector<unsigned char> decoded;
    if (Continue(head, data, length, out) && DecodeStream(out.data(), out.size(), length, decoded) &&
        std::memcmp(decoded.data(), data, length) == 0)
        return true;
    return Encode(data, length, dataCrc, out);
}
