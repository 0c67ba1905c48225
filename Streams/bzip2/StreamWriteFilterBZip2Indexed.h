// CStreamWriteFilterBZip2Indexed: a .tar.bz2 of independent bzip2 streams,
// one per piece, with the archive index in one more stream behind the tar.
#pragma once

#include "StreamWriteFilterIndexed.h"

// Every piece is a whole bzip2 stream (see CBZip2PieceEncoder), so bzip2,
// lbzip2 and every reader decode the archive to the tar followed by the
// index, which tar readers never reach: they stop at the end-of-archive
// marker. See CStreamWriteFilterIndexed for cutting and threads.
class CStreamWriteFilterBZip2Indexed : public CStreamWriteFilterIndexed
{
public:
    // Tar bytes per stream at the least: two blocks of level 9. bzip2's
    // blocks are independent anyway; a stream costs its header and end and
    // a last block that is not full. At level 9 on a 106 MB bench tar of
    // 7690 members, one stream took 32.5 MB, and streams of at least
    // 900 000 bytes took 1.0% more, 1 800 000 bytes 0.14% (the index
    // included), which an edit re-encodes in well under a second.
    static constexpr size_t defaultStreamSize = size_t{900000} * 2;

    // level: bzip2's block size 1-9 (another fails the first piece:
    // "Compression error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterBZip2Indexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                   const CIndexMemberList* members, size_t pieceSize = defaultStreamSize);
    ~CStreamWriteFilterBZip2Indexed() override {}
};
