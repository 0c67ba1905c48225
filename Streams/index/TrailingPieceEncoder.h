// CTrailingPieceEncoder: a piece encoder whose index rides in the decoded
// data behind the tar (xz, bzip2).
#pragma once

#include "PieceEncoder.h"
#include "TrailingIndexCarrier.h"

// The carrier's bytes are encoded as one more piece of the format, the
// last of the file, which no entry of the index lists.
class CTrailingPieceEncoder : public IPieceEncoder
{
public:
    const CIndexCarrier& Carrier() const override { return carrier; }
    bool WrapCarrier(std::vector<unsigned char>& bytes) const override
    {
        std::vector<unsigned char> piece;
        if (!Encode(bytes.data(), bytes.size(), 0, piece))
            return false;
        bytes.swap(piece);
        return true;
    }

private:
    CTrailingIndexCarrier carrier;
};
