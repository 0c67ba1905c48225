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
    // bench tar of 7690 members, one stream of 8 MiB blocks took 24.0 MB,
    // streams of 1 MiB 27.8% more, 2 MiB 20.9%, 4 MiB 14.2%, 8 MiB 7.7%.
    // PIECE_SIZE_NOTE
    static constexpr size_t defaultStreamSize = size_t{8} << 20;

    // level: liblzma preset 1-9 (another fails the first piece:
    // "Compression error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterXzIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                const CIndexMemberList* members, size_t pieceSize = defaultStreamSize);
    ~CStreamWriteFilterXzIndexed() override {}
};
