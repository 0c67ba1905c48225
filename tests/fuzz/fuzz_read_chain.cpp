// Fuzz target: the read side of an archive operation, compressed bytes
// through a decompressing filter into the member-removal filter.
//
// Input layout: the first byte chooses the decompressor (value % 3: gzip
// over ISA-L, bzip2, xz), stopAtEnd ((value / 3) & 1), matchParents ((value / 6) & 1)
// and the piece size in which the compressed bytes arrive (value / 12,
// 0 for whole requests); the rest is the compressed data.
//
// The decompressed data are capped, so that a small bomb cannot stall the
// run. Checks besides the sanitizers: the decompressor keeps returning
// false once it has, errors are the decompressor's own; and when the data
// decompress cleanly, the chain delivers exactly what the removal filter
// delivers over the decompressed bytes held in memory. gzip data are also
// read with zlib, which must deliver the same bytes and fail alike, and
// with ISA-L reporting runs of blocks to a map, which must deliver the same
// and report only runs that tile the data and whose span CRC is that of the
// input's bytes.
#include "FuzzStreams.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterGzipIsal.h"
#include "StreamReadFilterXz.h"

#include <memory>
#include <zlib.h>

using namespace fuzzsupport;

namespace {

const long long kOutputLimit = 4LL << 20;  // far above the seeds, low enough for many runs a second
const int kCopyBuffer = 16384;  // what the delete operation asks for

std::unique_ptr<IStreamReadFilter> MakeDecompressor(int format, IStreamRead* input)
{
    switch (format) {
    case 0:
        return std::make_unique<CStreamReadFilterGzipIsal>(input);
    case 1:
        return std::make_unique<CStreamReadFilterBZip2Parallel>(input, 1);
    default:
        return std::make_unique<CStreamReadFilterXz>(input);
    }
}

// The member names of the seed archives that the chain leaves out.
void AddNames(FnStringCollection& names)
{
    for (const char* name : {"a.txt", "dir", "dir/sub/c.txt", "link", "sparse", "empty"})
        names.AddString(Estring(name));
}

std::vector<uint8_t> Schedule(int piece)
{
    if (piece == 0)
        return {};
    return {static_cast<uint8_t>(128 + piece % 128)};
}

// Reads stream to its end in requests of kCopyBuffer bytes.
TDrained Drain(IStreamRead& stream)
{
    TDrained d;
    std::vector<uint8_t> buffer(kCopyBuffer);
    int emptyInARow = 0;
    for (;;) {
        int length = kCopyBuffer;
        if (!stream.Read(buffer.data(), length)) {
            d.error = stream.GetReadError();
            d.ended = true;
            return d;
        }
        FUZZ_CHECK(length >= 0 && length <= kCopyBuffer);
        // liblzma reports a step without progress as an error by the
        // second time, so empty deliveries never run on.
        emptyInARow = length == 0 ? emptyInARow + 1 : 0;
        FUZZ_CHECK(emptyInARow < 1000);
        d.bytes.insert(d.bytes.end(), buffer.begin(), buffer.begin() + length);
        FUZZ_CHECK(static_cast<long long>(d.bytes.size()) <= kOutputLimit);
    }
}

bool IsLimit(const EStreamError& e)
{
    return e.type == EStreamError::errStream && strcmp(e.message.str(), CFuzzLimitFilter::limitMessage) == 0;
}

// Checks each reported run against the compressed input as it arrives.
class CCheckingMap : public ISpliceMap
{
public:
    explicit CCheckingMap(const std::vector<uint8_t>& file) : input(file) {}
    void AddBlock(const TSpliceBlock& b) override
    {
        FUZZ_CHECK(!ended && b.dataLength > 0 && b.dataStart >= dataEnd && b.bitStart < b.bitEnd);
        FUZZ_CHECK(b.bitEnd <= static_cast<long long>(input.size()) * 8 && b.history <= 32768);
        size_t first = static_cast<size_t>(b.bitStart / 8);
        size_t end = static_cast<size_t>((b.bitEnd + 7) / 8);
        FUZZ_CHECK(b.spanCrc == crc32_z(0, input.data() + first, end - first));
        dataEnd = b.dataStart + b.dataLength;
    }
    void SetStreamDetail(int) override {}
    void EndOfBlocks() override { ended = true; }
    void AddKept(long long, long long, long long) override {}
    bool FindRange(long long, TSpliceRange&, long long&) override { return false; }
    EFind FindBlock(long long, TSpliceBlock&) override { return findUnknown; }
    int StreamDetail(int fallback) override { return fallback; }
    void Release(long long, long long) override {}

    const std::vector<uint8_t>& input;
    long long dataEnd = 0;
    bool ended = false;
};

// zlib's reader, and ISA-L's with a map, against ISA-L's plain reading.
void CheckGzipReaders(const std::vector<uint8_t>& compressed, const std::vector<uint8_t>& schedule,
                      const TDrained& plain)
{
    CFuzzMemoryStream zlibFile(compressed.data(), compressed.size(), schedule);
    CStreamReadFilterGzip zlib(&zlibFile);
    CFuzzLimitFilter zlibLimit(&zlib, kOutputLimit);
    TDrained z = Drain(zlibLimit);
    CFuzzMemoryStream mapFile(compressed.data(), compressed.size(), schedule);
    CCheckingMap map(compressed);
    CStreamReadFilterGzipIsal blocks(&mapFile, &map, 4096);
    CFuzzLimitFilter blocksLimit(&blocks, kOutputLimit);
    TDrained b = Drain(blocksLimit);
    if (IsLimit(plain.error) || IsLimit(z.error) || IsLimit(b.error))
        return;
    FUZZ_CHECK(SameError(z.error, plain.error) && SameError(b.error, plain.error));
    // Data before a failure depend on how far each call decoded.
    if (plain.error.type == EStreamError::errNone) {
        FUZZ_CHECK(b.bytes == plain.bytes && z.bytes == plain.bytes && map.ended && map.dataEnd <= static_cast<long long>(plain.bytes.size()));
        FUZZ_CHECK(zlib.TrailingBytes() == blocks.TrailingBytes());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int format = data[0] % 3;
    const bool stopAtEnd = (data[0] / 3) & 1;
    const bool matchParents = (data[0] / 6) & 1;
    const std::vector<uint8_t> schedule = Schedule(data[0] / 12);
    const std::vector<uint8_t> compressed(data + 1, data + size);

    // The decompressor alone.
    TDrained plain;
    {
        CFuzzMemoryStream file(compressed.data(), compressed.size(), schedule);
        std::unique_ptr<IStreamReadFilter> decompressor = MakeDecompressor(format, &file);
        CFuzzLimitFilter limit(decompressor.get(), kOutputLimit);
        plain = Drain(limit);
        FUZZ_CHECK(plain.error.type != EStreamError::errOS);
        if (!IsLimit(plain.error)) {
            // Ended or failed, it stays so.
            char probe[CStreamFilterReadTarRemove::blockSize];
            int length = sizeof probe;
            FUZZ_CHECK(!decompressor->Read(probe, length));
            FUZZ_CHECK(decompressor->GetReadError().type == plain.error.type);
            // What followed the last stream is a part of the input.
            FUZZ_CHECK(decompressor->TrailingBytes() >= 0 &&
                       decompressor->TrailingBytes() <= static_cast<long long>(compressed.size()));
        }
    }

    if (format == 0)
        CheckGzipReaders(compressed, schedule, plain);

    FnStringCollection names;
    AddNames(names);

    // The whole chain, as an archive operation builds it.
    TDrained chained;
    {
        CFuzzMemoryStream file(compressed.data(), compressed.size(), schedule);
        std::unique_ptr<IStreamReadFilter> decompressor = MakeDecompressor(format, &file);
        CFuzzLimitFilter limit(decompressor.get(), kOutputLimit);
        CStreamFilterReadTarRemove remover(&limit, names, stopAtEnd, matchParents);
        chained = Drain(remover);
        FUZZ_CHECK(chained.error.type != EStreamError::errOS);
    }

    if (plain.error.type != EStreamError::errNone)
        return 0;
    // The same tar stream straight from memory.
    CFuzzMemoryStream tar(plain.bytes.data(), plain.bytes.size());
    CStreamFilterReadTarRemove remover(&tar, names, stopAtEnd, matchParents);
    TDrained direct = Drain(remover);
    FUZZ_CHECK(chained.bytes == direct.bytes);
    FUZZ_CHECK(SameError(chained.error, direct.error));
    return 0;
}
