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

    // Most tar bytes of an edit's piece encoded in one run (EncodeAfter):
    // liblzma encodes at some 2 MiB/s a core, and an edit changes a
    // piece or two, so the rest of a piece is cut into parts that run side
    // by side. Each part's encoder is first given 2 MiB in front of it as
    // its dictionary, which costs nearly as much time as encoding them. On
    // 16-20 MiB pieces of the bench tars, changed 2-6 MiB in, 8 MiB parts
    // took 0.7-0.85 of one encoder's time on 2 cores for 0.5-1.2% more
    // size; 4 MiB parts took no less time there, for up to 1.6%.
    static constexpr size_t defaultPartSize = size_t{8} << 20;

    // level: liblzma preset 1-9; another makes every Encode fail. threads:
    // the parts of one EncodeAfter encoded at once, at least 1; it never
    // changes the bytes. partSize: tests make it small.
    explicit CXzPieceEncoder(int level, int threads = 1, size_t partSize = defaultPartSize)
        : level(level), threads(threads > 1 ? threads : 1), partSize(partSize > 0 ? partSize : defaultPartSize)
    {
    }
    ~CXzPieceEncoder() override {}

    bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                std::vector<unsigned char>& out) const override;
    bool Decode(const unsigned char* data, size_t length, size_t tarLength,
                std::vector<unsigned char>& out) const override
    {
        return DecodeStream(data, length, tarLength, out);
    }
    // The piece's LZMA2 chunks in front of before (CXzPieceHead).
    bool Head(const unsigned char* piece, size_t length, size_t before, TPieceHead& head) const override;
    // Keeps head's chunks and encodes data[head.tarLength, length) after
    // them, at this encoder's level, in parts of equal length, at most
    // partSize, each as chunks that reset the coder's state but not its
    // dictionary; the block's header, check, index and footer are written
    // afresh. The piece is decoded and compared with the data
    // before it is given out: where that fails, or head is not whole
    // chunks of an LZMA2 block, the piece is encoded whole instead.
    bool EncodeAfter(const TPieceHead& head, const unsigned char* data, size_t length, uint32_t dataCrc,
                     std::vector<unsigned char>& out) const override;
    // Decode for any level: replaces out with what the one xz stream
    // data[0, length) decodes to, false unless that is exactly
    // decodedLength bytes with every check passed and they begin with
    // prefix[0, prefixLength).
    static bool DecodeStream(const unsigned char* data, size_t length, size_t decodedLength,
                             std::vector<unsigned char>& out, const unsigned char* prefix = nullptr,
                             size_t prefixLength = 0);
    // Tar bytes per stream at the least. LZMA2 gains most from matches far
    // back, which a stream that starts afresh loses: at level 6 on a 106 MB
    // bench tar of 7690 members, zotar's xz writer (24 MiB blocks) took
    // 24.3 MB, and streams of at least 2 MiB took 19.4% more, 4 MiB 14.1%,
    // 8 MiB 6.4%, 16 MiB 3.3% (the index included). An edit encodes what
    // follows the change in one or two pieces (EncodeAfter keeps what comes
    // before it) at some 2-3 MiB/s a core, so 16 MiB costs it seconds a
    // piece at the most, about what re-encoding one of the plain writer's
    // blocks does; 8 MiB would halve that for twice the size cost.
    size_t PieceSize() const override { return size_t{16} << 20; }
    uint64_t Memory(size_t length) const override;
    // Memory, with the encoders of the parts that run at once.
    uint64_t MemoryAfter(size_t length) const override;
    // What one more part encoded at once asks: its encoder and its chunks.
    uint64_t PartMemory() const;
    // A fresh xz piece forgets the dictionary: halves of 8 MiB would cost
    // some 3% of their size, and EncodeAfter runs its parts side by side.
    bool HalvesLastRun() const override { return false; }
    bool LevelOk() const override { return level >= 1 && level <= 9; }
    EIndexFormat Format() const override { return EIndexFormat::xz; }

private:
    class CPartJob;

    bool Filters(size_t length, lzma_options_lzma& options) const;
    bool FreshChunks(const lzma_options_lzma& options, const unsigned char* data, size_t kept, size_t length,
                     std::vector<unsigned char>& chunks) const;
    bool Continue(const TPieceHead& head, const unsigned char* data, size_t length,
                  std::vector<unsigned char>& out) const;

    const int level;
    const int threads;
    const size_t partSize;
};
