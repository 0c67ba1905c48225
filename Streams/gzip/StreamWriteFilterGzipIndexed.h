// CStreamWriteFilterGzipIndexed: a .tar.gz of independent gzip members, one
// per piece, with the archive index in empty members behind them.
#pragma once

#include "StreamWriteFilterIndexed.h"

// Every piece is a whole gzip member (zlib's header, libdeflate's deflate
// data, the piece's CRC-32 and size), so gzip, pigz and every reader that
// reads multi-member files decode the archive to exactly the tar; an edit
// can copy any member as it is. The index follows in CGzipIndexCarrier's
// empty members. See CStreamWriteFilterIndexed for cutting and threads.
class CStreamWriteFilterGzipIndexed : public CStreamWriteFilterIndexed
{
public:
    // level: gzip level 1-9 (another fails the first piece: "Compression
    // error"); the rest as for CStreamWriteFilterIndexed.
    CStreamWriteFilterGzipIndexed(IStreamWrite* output, int level, int threads, CMemoryBudget* budget,
                                  CIndexMemberList* members, size_t pieceSize = 0);
    ~CStreamWriteFilterGzipIndexed() override {}
};
