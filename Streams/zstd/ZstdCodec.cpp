// The zstd row: frames compressed on parallel workers; the frames of
// untouched members are copied.
#include "ZstdCodec.h"

#include <zstd.h>

#include "StreamReadFilterZstd.h"
#include "StreamWriteFilterZstd.h"
#include "StreamWriteFilterZstdSplice.h"
#include "ZstdPieceEncoder.h"

namespace {

// A zstd frame, or a skippable frame (pzstd puts one first) whose magic is
// 0x184D2A50 to 0x184D2A5F, little-endian.
bool Recognise(const unsigned char* head, int n)
{
    if (n < 4)
        return false;
    if (head[0] == 0x28 && head[1] == 0xB5 && head[2] == 0x2F && head[3] == 0xFD)
        return true;
    return (head[0] & 0xF0) == 0x50 && head[1] == 0x2A && head[2] == 0x4D && head[3] == 0x18;
}

const char* Version() { return ZSTD_versionString(); }

IStreamReadFilter* MakeReader(IStreamRead* source, int threads, CMemoryBudget* budget, ISpliceMap* map)
{
    return new CStreamReadFilterZstd(source, threads, budget, map);
}

IStreamWriteFilter* MakeWriter(IStreamWrite* target, int level, int threads, CMemoryBudget* budget, IMemberIndex*)
{
    return new CStreamWriteFilterZstd(target, zstdCodec.LevelOrDefault(level), threads,
                                      CStreamWriteFilterZstd::defaultFrameSize, budget);
}

IStreamWriteFilter* MakeSpliceWriter(IStreamWrite* target, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                     int threads, CMemoryBudget* budget, IMemberIndex*)
{
    return new CStreamWriteFilterZstdSplice(target, map, oldArchive, zstdCodec.LevelOrDefault(level), threads, budget);
}

IPieceEncoder* MakePieceEncoder(int level, int, const CMemoryBudget*)
{
    return new CZstdPieceEncoder(zstdCodec.LevelOrDefault(level));
}

}  // namespace

// Levels above 19 need zstd's --ultra window sizes; the default is zstd's own.
const TCodecRow zstdCodec = {
    "zstd", "a", 0, Recognise,
    1, 19, 3,
    "libzstd", Version,
    MakeReader, MakeWriter, MakeSpliceWriter, nullptr,
    MakePieceEncoder,
};
