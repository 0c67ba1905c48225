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
    // Tar bytes per stream at the least. LZMA2 gains most from matches far
    // back, which a stream that starts afresh loses: at level 6 on a 106 MB
    // bench tar of 7690 members, zotar's xz writer (24 MiB blocks) took
    // 24.3 MB, and streams of at least 2 MiB took 19.4% more, 4 MiB 14.1%,
    // 8 MiB 6.4%, 16 MiB 3.3% (the index included). An edit encodes one or
    // two pieces afresh at some 3 MiB/s a core, so 16 MiB costs it seconds
    // a piece, about what re-encoding one of the plain writer's blocks
    // does; 8 MiB would halve that for twice the size cost.
    static constexpr size_t defaultStreamSize = size_t{16} << 20;

    // level: liblzma preset 1-9 (another fails the first piece:
    // "Compression error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterXzIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                const CIndexMemberList* members, size_t pieceSize = defaultStreamSize);
    ~CStreamWriteFilterXzIndexed() override {}
};
