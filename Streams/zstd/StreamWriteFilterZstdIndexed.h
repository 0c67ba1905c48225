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
    // 3 on a 100 MB mixed tar, 1 MiB frames came to 0.9% more than one
    // frame, 2 MiB to 0.5% and 4 MiB to 0.3% (measured as this writer was
    // made; see the report in bench/). 2 MiB keeps an edit's re-encoded
    // work small at half a percent.
    static constexpr size_t defaultFrameSize = size_t{2} << 20;

    // level: zstd level 1-19 (another fails the first piece: "Compression
    // error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterZstdIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                  const CIndexMemberList* members, size_t pieceSize = defaultFrameSize);
    ~CStreamWriteFilterZstdIndexed() override {}
};
