// IPieceEncoder: what an indexed writer needs of a format: a piece that
// decodes on its own, and the carrier of the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArchiveIndex.h"
#include "IndexCarrier.h"

class IPieceEncoder
{
public:
    virtual ~IPieceEncoder() {}

    // Replaces out with data[0, length) (length > 0) compressed into one
    // piece that decodes on its own (a whole gzip member, a whole zstd
    // frame); dataCrc is the CRC-32 of the data. Called on worker threads,
    // several at once: it touches nothing of the encoder but constants.
    // False when the library failed.
    virtual bool Encode(const unsigned char* data, size_t length, uint32_t dataCrc,
                        std::vector<unsigned char>& out) const = 0;
    // The most a call of Encode for length bytes holds, output included.
    virtual uint64_t Memory(size_t length) const = 0;
    // False when the level was refused; Encode then always fails.
    virtual bool LevelOk() const = 0;
    virtual EIndexFormat Format() const = 0;
    // The carrier that follows the pieces with the index.
    virtual const CIndexCarrier& Carrier() const = 0;
};
