// The bzip2 row: blocks decoded and encoded on parallel workers; the
// blocks of untouched members are spliced.
#include "BZip2Codec.h"

#include <bzlib.h>

#include "BZip2Layout.h"
#include "BZip2PieceEncoder.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "StreamWriteFilterBZip2Splice.h"

namespace {

// "BZh" and the block size, '1' to '9'.
bool Recognise(const unsigned char* head, int n)
{
    int level = 0;
    return n >= CBZip2Layout::headerBytes && CBZip2Layout::IsHeader(head, level);
}

const char* Version() { return BZ2_bzlibVersion(); }

IStreamReadFilter* MakeReader(IStreamRead* source, int threads, CMemoryBudget* budget, ISpliceMap* map)
{
    return new CStreamReadFilterBZip2Parallel(source, threads, budget, map);
}

IStreamWriteFilter* MakeWriter(IStreamWrite* target, int level, int threads, CMemoryBudget* budget, IMemberIndex*)
{
    return new CStreamWriteFilterBZip2Parallel(target, bzip2Codec.LevelOrDefault(level), threads, budget);
}

// bzip2's level is its block size: level 0 keeps the old archive's.
IStreamWriteFilter* MakeSpliceWriter(IStreamWrite* target, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                     int threads, CMemoryBudget* budget, IMemberIndex*)
{
    return new CStreamWriteFilterBZip2Splice(target, map, oldArchive, level, threads, budget);
}

IPieceEncoder* MakePieceEncoder(int level, int, const CMemoryBudget*)
{
    return new CBZip2PieceEncoder(bzip2Codec.LevelOrDefault(level));
}

}  // namespace

const TCodecRow bzip2Codec = {
    "bzip2", "a", 'b', Recognise,
    1, 9, 6,
    "libbz2", Version,
    MakeReader, MakeWriter, MakeSpliceWriter, nullptr,
    MakePieceEncoder,
};
