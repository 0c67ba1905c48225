// CStreamWriteFilterXzIndexed: each piece of the tar an xz stream of its own.
#include "StreamWriteFilterXzIndexed.h"

#include "XzPieceEncoder.h"

CStreamWriteFilterXzIndexed::CStreamWriteFilterXzIndexed(IStreamWrite* out, int level, int threads,
                                                         CMemoryBudget* budget, CIndexMemberList* members,
                                                         size_t pieceSize)
    : CStreamWriteFilterIndexed(out, std::make_unique<CXzPieceEncoder>(level), threads, budget, members, pieceSize)
{
}
