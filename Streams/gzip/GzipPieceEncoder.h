// CGzipPieceEncoder: a piece of an indexed .tar.gz as a gzip member of its own.
#pragma once

#include "GzipIndexCarrier.h"
#include "PieceEncoder.h"

// Every piece is a whole gzip member (zlib's header, libdeflate's deflate
// data, the piece's CRC-32 and size), so gzip, pigz and every reader that
// reads multi-member files decode the pieces to exactly the tar, and an
// edit can copy any member as it is. The index follows in CGzipIndexCarrier's
// empty members.
class CGzipPieceEncoder : public IPieceEncoder
{
public:
    // level: gzip's, 1-9; another makes every Encode fail.
    explicit CGzipPieceEncoder(int level);
    ~CGzipPieceEncoder() override {}

    bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                std::vector<unsigned char>& out) const override;
    bool Decode(const unsigned char* data, size_t length, size_t tarLength,
                std::vector<unsigned char>& out) const override;
    // 1 MiB: deflate's window is 32 KiB, so a piece loses little by
    // starting afresh (about 0.5% against one stream), and an edit encodes
    // a megabyte or two where it changes something.
    size_t PieceSize() const override { return size_t{1} << 20; }
    uint64_t Memory(size_t length) const override;
    bool LevelOk() const override { return libdeflateLevel >= 0; }
    EIndexFormat Format() const override { return EIndexFormat::gzip; }
    const CIndexCarrier& Carrier() const override { return carrier; }

private:
    const int level;            // gzip's, for the header's extra flags
    const int libdeflateLevel;  // -1: refused
    CGzipIndexCarrier carrier;
};
