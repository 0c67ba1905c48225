// CStreamWriteFilterZstdIndexed: each piece of the tar a zstd frame of its own.
#include "StreamWriteFilterZstdIndexed.h"

#include "ZstdPieceEncoder.h"

CStreamWriteFilterZstdIndexed::CStreamWriteFilterZstdIndexed(IStreamWrite* out, int level, int threads,
                                                             CMemoryBudget* budget, CIndexMemberList* members,
                                                             size_t pieceSize)
    : CStreamWriteFilterIndexed(out, std::make_unique<CZstdPieceEncoder>(level), threads, budget, members,
                                pieceSize)
{
}
