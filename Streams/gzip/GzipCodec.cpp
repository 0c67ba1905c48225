// The gzip row: ISA-L reads (and reports runs of deflate blocks for an edit
// that copies them); libdeflate compresses chunks on parallel workers into one member;
// deflate data of untouched members is spliced.
#include "GzipCodec.h"

#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include "GzipPieceEncoder.h"
#include "StreamReadFilterGzipIsal.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterGzipSplice.h"

namespace {

bool Recognise(const unsigned char* head, int n) { return n >= 2 && head[0] == 0x1F && head[1] == 0x8B; }

#define GZIP_TEXT(x) #x
#define GZIP_NUMBER(x) GZIP_TEXT(x)

// Three libraries do gzip's work, so --version names all three; the two
// that have no run-time version call give the version built against.
const char* Version()
{
    return ZLIB_VERSION ", libdeflate " LIBDEFLATE_VERSION_STRING ", ISA-L " GZIP_NUMBER(ISAL_MAJOR_VERSION) "." GZIP_NUMBER(
        ISAL_MINOR_VERSION) "." GZIP_NUMBER(ISAL_PATCH_VERSION);
}

IStreamReadFilter* MakeReader(IStreamRead* source, int, CMemoryBudget*, ISpliceMap* map)
{
    return new CStreamReadFilterGzipIsal(source, map);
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

IPieceEncoder* MakePieceEncoder(int level, int, const CMemoryBudget*)
{
    return new CGzipPieceEncoder(gzipCodec.LevelOrDefault(level));
}

}  // namespace

const TCodecRow gzipCodec = {
    "gzip", "a", 0, Recognise,
    1, 9, 6,
    "zlib", Version,
    MakeReader, MakeWriter, MakeSpliceWriter, nullptr,
    MakePieceEncoder,
};
