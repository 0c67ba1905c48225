// CXzPieceHead: the headers of a one-block xz piece and its LZMA2 chunks.
#include "XzPieceHead.h"

#include <cstdlib>
#include <cstring>

namespace {

// Frees what lzma_block_header_decode allocated for the filters' options.
void FreeOptions(lzma_filter* filters)
{
    for (size_t i = 0; i <= LZMA_FILTERS_MAX && filters[i].id != LZMA_VLI_UNKNOWN; i++)
        free(filters[i].options);
}

}  // namespace

bool CXzPieceHead::ReadHeaders(const unsigned char* bytes, size_t length)
{
    lzma_stream_flags flags;
    if (length < LZMA_STREAM_HEADER_SIZE + 1 || lzma_stream_header_decode(&flags, bytes) != LZMA_OK)
        return false;
    if (flags.check != LZMA_CHECK_NONE && flags.check != LZMA_CHECK_CRC32 && flags.check != LZMA_CHECK_CRC64)
        return false;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block;
    std::memset(&block, 0, sizeof block);
    block.version = 1;
    block.check = flags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(bytes[LZMA_STREAM_HEADER_SIZE]);
    if (bytes[LZMA_STREAM_HEADER_SIZE] == 0x00 || LZMA_STREAM_HEADER_SIZE + block.header_size > length ||
        lzma_block_header_decode(&block, nullptr, bytes + LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return false;
    const bool lzma2 = filters[0].id == LZMA_FILTER_LZMA2 && filters[1].id == LZMA_VLI_UNKNOWN;
    if (lzma2)
        dictionary = static_cast<const lzma_options_lzma*>(filters[0].options)->dict_size;
    FreeOptions(filters);
    check = flags.check;
    dataStart = LZMA_STREAM_HEADER_SIZE + block.header_size;
    return lzma2;
}

// Chunk headers (control byte first): 0x00 ends the stream; 0x01 and 0x02
// are stored chunks, a 16-bit size - 1 behind; 0x80-0xFF are LZMA chunks,
// their control byte's low five bits and 16 more the decoded size - 1,
// then a 16-bit compressed size - 1, then a properties byte when the
// control byte is 0xC0 or more. Nothing else is valid.
bool CXzPieceHead::Step(const unsigned char* bytes, size_t length, size_t& at, size_t& decoded)
{
    if (at >= length)
        return false;
    const unsigned control = bytes[at];
    if (control == 0x01 || control == 0x02) {
        if (length - at < 3)
            return false;
        const size_t size = ((size_t{bytes[at + 1]} << 8) | bytes[at + 2]) + 1;
        at += 3 + size;
        decoded += size;
        return true;
    }
    if (control < 0x80)
        return false;
    const size_t header = control >= 0xC0 ? 6 : 5;
    if (length - at < header)
        return false;
    decoded += ((size_t{control & 0x1Fu} << 16) | (size_t{bytes[at + 1]} << 8) | bytes[at + 2]) + 1;
    at += header + ((size_t{bytes[at + 3]} << 8) | bytes[at + 4]) + 1;
    return true;
}

bool CXzPieceHead::LastStart(const unsigned char* bytes, size_t length, size_t before, size_t& compressedAt,
                             size_t& decodedAt) const
{
    size_t at = dataStart;
    size_t decoded = 0;
    bool found = false;
    while (decoded <= before && at < length) {
        compressedAt = at;
        decodedAt = decoded;
        found = true;
        if (!Step(bytes, length, at, decoded))
            break;
    }
    return found && compressedAt < length;
}

bool CXzPieceHead::WholeChunks(const unsigned char* bytes, size_t length, size_t decodedLength) const
{
    size_t at = dataStart;
    size_t decoded = 0;
    while (at < length && Step(bytes, length, at, decoded))
        ;
    return at == length && decoded == decodedLength;
}
