// CBZip2PieceEncoder: a piece of an indexed .tar.bz2 as a bzip2 stream of its own.
#pragma once

#include "TrailingPieceEncoder.h"

// Every piece is a whole bzip2 stream, as pbzip2 writes them: it starts on
// a byte, so bzip2, lbzip2 and every reader of concatenated streams decode
// the pieces to exactly the tar, and an edit copies any stream as it is.
// The index rides in the decoded data behind the tar, as the last stream
// (see CTrailingIndexCarrier).
class CBZip2PieceEncoder : public CTrailingPieceEncoder
{
public:
    // level: bzip2's block size in 100 000 bytes, 1-9; another makes every
    // Encode fail.
    explicit CBZip2PieceEncoder(int level) : level(level) {}
    ~CBZip2PieceEncoder() override {}

    bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                std::vector<unsigned char>& out) const override;
    bool Decode(const unsigned char* data, size_t length, size_t tarLength,
                std::vector<unsigned char>& out) const override;
    // Tar bytes per stream at the least: two blocks of level 9. bzip2's
    // blocks are independent anyway; a stream costs its header and end and
    // a last block that is not full. At level 9 on a 106 MB bench tar of
    // 7690 members, one stream took 32.5 MB, and streams of at least
    // 900 000 bytes took 1.0% more, 1 800 000 bytes 0.14% (the index
    // included), which an edit re-encodes in well under a second.
    size_t PieceSize() const override { return size_t{900000} * 2; }
    uint64_t Memory(size_t length) const override;
    bool LevelOk() const override { return level >= 1 && level <= 9; }
    EIndexFormat Format() const override { return EIndexFormat::bzip2; }

    // Replaces out with what the one bzip2 stream data[0, length) decodes
    // to, its CRCs checked; false when that is more than limit bytes, does
    // not begin with prefix[0, prefixLength), or the bytes are not exactly
    // one stream.
    static bool DecodeStream(const unsigned char* data, size_t length, size_t limit, std::vector<unsigned char>& out,
                             const unsigned char* prefix = nullptr, size_t prefixLength = 0);

private:
    const int level;
};
