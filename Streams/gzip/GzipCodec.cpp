// The gzip row: zlib reads; members compressed on parallel workers are
// written; deflate data of untouched members is spliced.
#include "GzipCodec.h"

#include <zlib.h>

#include "StreamReadFilterGzip.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterGzipSplice.h"

namespace {

bool Recognise(const unsigned char* head, int n) { return n >= 2 && head[0] == 0x1F && head[1] == 0x8B; }

const char* Version() { return zlibVersion(); }

IStreamReadFilter* MakeReader(IStreamRead* source, int, CMemoryBudget*, ISpliceMap* map)
{
    if (map != nullptr)
        return new CStreamReadFilterGzip(source, map);
    return new CStreamReadFilterGzip(source);
}

IStreamWriteFilter* MakeWriter(IStreamWrite* target, int level, int threads, CMemoryBudget* budget, IMemberIndex*)
{
    return new CStreamWriteFilterGzipParallel(target, gzipCodec.LevelOrDefault(level), threads, budget);
}

IStreamWriteFilter* MakeSpliceWriter(IStreamWrite* target, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                     int threads, CMemoryBudget* budget, IMemberIndex*)
{
    return new CStreamWriteFilterGzipSplice(target, map, oldArchive, gzipCodec.LevelOrDefault(level), threads, budget);
}

}  // namespace

const TCodecRow gzipCodec = {
    "gzip", "a", 0, Recognise,
    1, 9, 6,
    "zlib", Version,
    MakeReader, MakeWriter, MakeSpliceWriter, nullptr,
};
