// CStreamWriteFilterXzIndexed: a .tar.xz of independent xz streams, one per
// piece, with the archive index in one more stream behind the tar.
#pragma once

#include "StreamWriteFilterIndexed.h"

// Every piece is a whole xz stream (see CXzPieceEncoder), so xz and every
// reader decode the archive to the tar followed by the index, which tar
// readers never reach: they stop at the end-of-archive marker. See
// CStreamWriteFilterIndexed for cutting and threads.
class CStreamWriteFilterXzIndexed : public CStreamWriteFilterIndexed
{
public:
    // level: liblzma preset 1-9 (another fails the first piece:
    // "Compression error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterXzIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                CIndexMemberList* members, size_t pieceSize = 0);
    ~CStreamWriteFilterXzIndexed() override {}
};
