// CXzPieceEncoder: a piece of an indexed .tar.xz as an xz stream of its own.
#pragma once

#include <lzma.h>

#include "TrailingPieceEncoder.h"

// Every piece is a whole xz stream (header, one block, index, footer,
// check CRC64 as xz writes), and streams may follow one another in any xz
// file, so xz, pixz and every reader decode the pieces to exactly the tar.
// A stream rather than a block per piece: an edit copies a piece as it is
// and it still checks on its own, and no index of all the blocks has to be
// rewritten when one piece changes size; each stream costs some 60 bytes.
// The index rides in the decoded data behind the tar, as the last stream
// (see CTrailingIndexCarrier), found from the file's end by its footer.
class CXzPieceEncoder : public CTrailingPieceEncoder
{
public:
    // The most an LZMA2 dictionary asks of a decoder of a piece: level 9's
    // 64 MiB and its tables. A piece that asks more is refused, not decoded.
    static constexpr uint64_t decoderMemoryLimit = uint64_t{80} << 20;

    // level: liblzma preset 1-9; another makes every Encode fail.
    explicit CXzPieceEncoder(int level) : level(level) {}
    ~CXzPieceEncoder() override {}

    bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                std::vector<unsigned char>& out) const override;
    bool Decode(const unsigned char* data, size_t length, size_t tarLength,
                std::vector<unsigned char>& out) const override
    {
        return DecodeStream(data, length, tarLength, out);
    }
    // Decode for any level: replaces out with what the one xz stream
    // data[0, length) decodes to, false unless that is exactly
    // decodedLength bytes with every check passed and they begin with
    // prefix[0, prefixLength).
    static bool DecodeStream(const unsigned char* data, size_t length, size_t decodedLength,
                             std::vector<unsigned char>& out, const unsigned char* prefix = nullptr,
                             size_t prefixLength = 0);
    uint64_t Memory(size_t length) const override;
    bool LevelOk() const override { return level >= 1 && level <= 9; }
    EIndexFormat Format() const override { return EIndexFormat::xz; }

private:
    bool Filters(size_t length, lzma_options_lzma& options) const;

    const int level;
};
