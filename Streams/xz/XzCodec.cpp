// The xz row: blocks decoded and encoded on parallel workers, the blocks
// of untouched members spliced, and the pixz member index kept.
#include "XzCodec.h"

#include <lzma.h>

#include "OrderedJobs.h"
#include "PixzFileIndex.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterXzSplice.h"
#include "XzPieceEncoder.h"

namespace {

bool Recognise(const unsigned char* head, int n)
{
    static const unsigned char magic[] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
    if (n < 6)
        return false;
    for (int i = 0; i < 6; i++) {
        if (head[i] != magic[i])
            return false;
    }
    return true;
}

const char* Version() { return lzma_version_string(); }

IStreamReadFilter* MakeReader(IStreamRead* source, int threads, CMemoryBudget* budget, ISpliceMap* map)
{
    if (map != nullptr)
        return new CStreamReadFilterXzBlocks(source, map, threads, budget);
    return new CStreamReadFilterXz(source, threads, budget);
}

IStreamWriteFilter* MakeWriter(IStreamWrite* target, int level, int threads, CMemoryBudget* budget,
                               IMemberIndex* memberIndex)
{
    CStreamWriteFilterXz* xz = new CStreamWriteFilterXz(target, xzCodec.LevelOrDefault(level), threads,
                                                        CStreamWriteFilterXz::defaultBlockSize, budget);
    xz->SetMemberIndex(memberIndex);
    return xz;
}

IStreamWriteFilter* MakeSpliceWriter(IStreamWrite* target, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                     int threads, CMemoryBudget* budget, IMemberIndex* memberIndex)
{
    CStreamWriteFilterXzSplice* xz =
        new CStreamWriteFilterXzSplice(target, map, oldArchive, xzCodec.LevelOrDefault(level), threads, budget);
    xz->SetMemberIndex(memberIndex);
    return xz;
}

IMemberIndex* MakeMemberIndex() { return new CPixzFileIndex; }

// The parts of an edit's piece run side by side only as far as the budget
// holds their encoders: the writer reserves a piece's memory with all of
// them counted (MemoryAfter).
IPieceEncoder* MakePieceEncoder(int level, int threads, const CMemoryBudget* budget)
{
    const int chosen = xzCodec.LevelOrDefault(level);
    const uint64_t partMemory = CXzPieceEncoder(chosen).PartMemory();
    return new CXzPieceEncoder(chosen, COrderedJobs::WorkersWithin(threads, budget, partMemory));
}

}  // namespace

const TCodecRow xzCodec = {
    "xz", "an", 'x', Recognise,
    1, 9, 6,
    "liblzma", Version,
    MakeReader, MakeWriter, MakeSpliceWriter, MakeMemberIndex,
    MakePieceEncoder,
};
