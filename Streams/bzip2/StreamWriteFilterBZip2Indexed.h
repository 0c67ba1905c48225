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
    // level: bzip2's block size 1-9 (another fails the first piece:
    // "Compression error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterBZip2Indexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                   CIndexMemberList* members, size_t pieceSize = 0);
    ~CStreamWriteFilterBZip2Indexed() override {}
};
