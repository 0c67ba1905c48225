// The xz row: blocks decoded and encoded on parallel workers, the blocks
// of untouched members spliced, and the pixz member index kept.
#include "XzCodec.h"

#include <lzma.h>

#include "LzmaBlockEncoder.h"
#include "MemoryBudget.h"
#include "PixzFileIndex.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterXzSplice.h"

namespace {

// New data per fresh block of a seam: small enough that the blocks of one
// seam are compressed by several threads, and that a later edit can copy
// most of them again; and per call of the encoder. Long fresh stretches get
// the ordinary writer's blocks (MakeRunEncoder).
const size_t freshBlock = 1 << 20;
const size_t freshChunk = 16 << 20;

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

// The blocks CStreamWriteFilterXz makes, so that an edit with nothing to
// copy gives the bytes it gives without --keep-compressed; one call takes a
// block for every thread that half the memory budget allows.
IXzBlockEncoder* MakeRunEncoder(int level, int threads, CMemoryBudget* budget)
{
    const uint64_t block = CStreamWriteFilterXz::defaultBlockSize;
    const uint64_t memory = budget != nullptr ? budget->Bytes() / 2 : UINT64_MAX;
    int used = CStreamWriteFilterXz::ThreadsWithinMemory(level, threads, block, memory);
    return new CLzmaBlockEncoder(level, block, block * static_cast<uint64_t>(used), used, budget);
}

IStreamWriteFilter* MakeSpliceWriter(IStreamWrite* target, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                     int threads, CMemoryBudget* budget, IMemberIndex* memberIndex)
{
    level = xzCodec.LevelOrDefault(level);
    CStreamWriteFilterXzSplice* xz = new CStreamWriteFilterXzSplice(
        target, map, oldArchive, new CLzmaBlockEncoder(level, freshBlock, freshChunk, threads, budget),
        MakeRunEncoder(level, threads, budget));
    xz->SetMemberIndex(memberIndex);
    return xz;
}

IMemberIndex* MakeMemberIndex() { return new CPixzFileIndex; }

}  // namespace

const TCodecRow xzCodec = {
    "xz", "an", 'x', Recognise,
    1, 9, 6,
    "liblzma", Version,
    MakeReader, MakeWriter, MakeSpliceWriter, MakeMemberIndex,
};
