// CStreamWriteFilterGzipIndexed: each piece of the tar a gzip member of its own.
#include "StreamWriteFilterGzipIndexed.h"

#include "GzipPieceEncoder.h"

CStreamWriteFilterGzipIndexed::CStreamWriteFilterGzipIndexed(IStreamWrite* out, int level, int threads,
                                                             CMemoryBudget* budget, CIndexMemberList* members,
                                                             size_t pieceSize)
    : CStreamWriteFilterIndexed(out, std::make_unique<CGzipPieceEncoder>(level), threads, budget, members,
                                pieceSize)
{
}
