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
    uint64_t Memory(size_t length) const override;
    bool LevelOk() const override;
    EIndexFormat Format() const override { return EIndexFormat::zstd; }
    const CIndexCarrier& Carrier() const override { return carrier; }

private:
    const int level;
    CZstdIndexCarrier carrier;
};
