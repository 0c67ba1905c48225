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
    // Tar bytes per frame at the least. Frames start afresh, with no
    // window of the data before them, so smaller ones cost size: at level
    // 3 on a 106 MB bench tar of 7690 members, one frame took
    // 32.7 MB, and frames of at least 1 MiB took 7.2% more, 2 MiB 4.3%,
    // 4 MiB 3.3% (the index adds 2.0% there, its names most of it). 4 MiB
    // keeps what an edit encodes afresh at tens of milliseconds a piece.
    static constexpr size_t defaultFrameSize = size_t{4} << 20;

    // level: zstd level 1-19 (another fails the first piece: "Compression
    // error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterZstdIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                  const CIndexMemberList* members, size_t pieceSize = defaultFrameSize);
    ~CStreamWriteFilterZstdIndexed() override {}
};
