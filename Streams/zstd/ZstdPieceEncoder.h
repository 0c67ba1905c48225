// CZstdPieceEncoder: a piece of an indexed .tar.zst as a zstd frame of its own.
#pragma once

#include "PieceEncoder.h"
#include "ZstdIndexCarrier.h"

// Every piece is a whole zstd frame with its content size and the checksum
// the zstd tool writes, so every reader decodes the pieces to exactly the
// tar and an edit can copy any frame as it is. The index follows in
// CZstdIndexCarrier's skippable frames.
class CZstdPieceEncoder : public IPieceEncoder
{
public:
    // level: zstd's, 1-19; another makes every Encode fail.
    explicit CZstdPieceEncoder(int level) : level(level) {}
    ~CZstdPieceEncoder() override {}

    bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                std::vector<unsigned char>& out) const override;
    bool Decode(const unsigned char* data, size_t length, size_t tarLength,
                std::vector<unsigned char>& out) const override;
    // zstd's window at level 3 is 2 MiB or more, so a frame that starts
    // afresh costs size: on a 100 MB tar of /usr/include, /usr/share/doc and
    // Python's library, frames of 4 MiB took 7.9% more than one zstd -3
    // stream, 8 MiB 2.4%, 16 MiB 1.3%, 32 MiB 0.5% (0.6% on that tree ten
    // times over). 32 MiB, the plain writer's frame, keeps the size within
    // 1% of zstd's own; what an edit encodes afresh, a frame or two at some
    // 300 MB/s, still costs less than writing the archive's copy out.
    size_t PieceSize() const override { return size_t{32} << 20; }
    uint64_t Memory(size_t length) const override;
    bool LevelOk() const override;
    EIndexFormat Format() const override { return EIndexFormat::zstd; }
    const CIndexCarrier& Carrier() const override { return carrier; }

private:
    const int level;
    CZstdIndexCarrier carrier;
};
