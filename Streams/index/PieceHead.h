// TPieceHead: the leading part of a piece that an edit keeps compressed.
#pragma once

#include <cstddef>
#include <vector>

// A piece that an edit changes from some offset on need not be encoded
// afresh in front of that offset where its format can continue a piece it
// holds compressed (xz's LZMA2 chunks): the head is the piece's bytes up to
// a point the format chose, and the count of tar bytes they decode to. Only
// the format that cut it reads the bytes.
struct TPieceHead
{
    std::vector<unsigned char> bytes;
    size_t tarLength = 0;  // 0: no head
};
