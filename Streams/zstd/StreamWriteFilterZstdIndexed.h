// CStreamWriteFilterZstdIndexed: a .tar.zst of independent zstd frames, one
// per piece, with the archive index in skippable frames behind them.
#pragma once

#include "StreamWriteFilterIndexed.h"

// Every piece is a whole zstd frame with its content size and checksum, so
// zstd and every reader decode the archive to exactly the tar; an edit can
// copy any frame as it is. The index follows in CZstdIndexCarrier's
// skippable frames. See CStreamWriteFilterIndexed for cutting and threads.
class CStreamWriteFilterZstdIndexed : public CStreamWriteFilterIndexed
{
public:
    // level: zstd level 1-19 (another fails the first piece: "Compression
    // error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterZstdIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                  CIndexMemberList* members, size_t pieceSize = 0);
    ~CStreamWriteFilterZstdIndexed() override {}
};
