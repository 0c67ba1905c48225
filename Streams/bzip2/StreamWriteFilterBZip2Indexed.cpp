// CStreamWriteFilterBZip2Indexed: each piece of the tar a bzip2 stream of its own.
#include "StreamWriteFilterBZip2Indexed.h"

#include "BZip2PieceEncoder.h"

CStreamWriteFilterBZip2Indexed::CStreamWriteFilterBZip2Indexed(IStreamWrite* out, int level, int threads,
                                                               CMemoryBudget* budget, CIndexMemberList* members,
                                                               size_t pieceSize)
    : CStreamWriteFilterIndexed(out, std::make_unique<CBZip2PieceEncoder>(level), threads, budget, members,
                                pieceSize)
{
}
