// The splicing compressors: bit-level joining, the splice map, and edits
// of old archives that must decode to exactly the new data.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "BZip2BitWriter.h"
#include "BZip2Crc.h"
#include "BZip2Layout.h"
#include "DeflateBitWriter.h"
#include "MemoryBudget.h"
#include "StreamWriteFilterGzipParallel.h"
#include "common/SpliceHarness.h"
#include "common/TestUtil.h"

using namespace splicetest;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Bit i of a byte string, lowest bit of each byte first (deflate) or
// highest first (bzip2).
int LowFirstBit(const std::vector<unsigned char>& bytes, long long i)
{
    return (bytes[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
}

int HighFirstBit(const std::vector<unsigned char>& bytes, long long i)
{
    return (bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1;
}

// Every pending count before a span and every bit offset inside its first
// byte: the output must hold the pending bits (pendingBit(value, count, i)
// is pending bit i in the writer's order), then exactly the span's bits,
// then zero padding, whatever their alignment.
template <class TWriter, class TBitAt, class TPendingBit>
void CheckSpans(TBitAt bitAt, TPendingBit pendingBit)
{
    std::mt19937 random(7);
    std::vector<unsigned char> src(40);
    for (unsigned char& b : src)
        b = static_cast<unsigned char>(random());
    for (int pending = 0; pending < 8; pending++) {
        for (int offset = 0; offset < 8; offset++) {
            for (long long count : {0LL, 1LL, 7LL, 8LL, 9LL, 15LL, 16LL, 100LL, 8LL * 30 + 3}) {
                SCOPED_TRACE(testing::Message() << "pending " << pending << " offset " << offset << " count " << count);
                TWriter bits;
                unsigned pendingValue = 0x5a & ((1u << pending) - 1);
                bits.PutBits(pendingValue, pending);
                bits.PutSpan(src.data(), offset, count);
                long long total = pending + count;
                EXPECT_EQ(bits.PendingCount(), total % 8);
                bits.AlignToByte();
                std::vector<unsigned char>& out = bits.Bytes();
                ASSERT_EQ(static_cast<long long>(out.size()), (total + 7) / 8);
                for (int i = 0; i < pending; i++)
                    ASSERT_EQ(bitAt(out, i), pendingBit(pendingValue, pending, i)) << "pending bit " << i;
                for (long long i = 0; i < count; i++)
                    ASSERT_EQ(bitAt(out, pending + i), bitAt(src, offset + i)) << "span bit " << i;
                for (long long i = total; i < static_cast<long long>(out.size()) * 8; i++)
                    ASSERT_EQ(bitAt(out, i), 0) << "padding bit " << i;
            }
        }
    }
}

TEST(DeflateBitWriter, SpanKeepsItsBitsAtEveryAlignment)
{
    CheckSpans<CDeflateBitWriter>(LowFirstBit, [](unsigned v, int, int i) { return static_cast<int>((v >> i) & 1); });
}

// From every position to every position: the empty blocks land exactly
// there, and zlib and ISA-L both decode the stream they make to nothing.
TEST(DeflateBitWriter, EmptyBlocksReachEveryPositionAndDecodeToNothing)
{
    for (int from = 0; from < 8; from++) {
        for (int to = 0; to < 8; to++) {
            SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
            CDeflateBitWriter bits;
            bits.PadWithEmptyBlocks(from);
            ASSERT_EQ(bits.PendingCount(), from);
            bits.PadWithEmptyBlocks(to);
            ASSERT_EQ(bits.PendingCount(), to);
            bits.PutBits(3, 3);  // a last block with fixed codes, ended at once
            bits.PutBits(0, 7);
            bits.AlignToByte();
            std::vector<unsigned char> stream = bits.Bytes();
            ASSERT_LE(stream.size(), 2u * 17 + 2);

            unsigned char out[16];
            z_stream z{};
            ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
            z.next_in = stream.data();
            z.avail_in = static_cast<uInt>(stream.size());
            z.next_out = out;
            z.avail_out = sizeof out;
            EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(z.total_out, 0u);
            EXPECT_EQ(z.avail_in, 0u);
            inflateEnd(&z);

            inflate_state state;
            isal_inflate_init(&state);
            state.next_in = stream.data();
            state.avail_in = static_cast<uint32_t>(stream.size());
            state.next_out = out;
            state.avail_out = sizeof out;
            EXPECT_EQ(isal_inflate(&state), ISAL_DECOMP_OK);
            EXPECT_EQ(state.block_state, ISAL_BLOCK_FINISH);
            EXPECT_EQ(state.total_out, 0u);
        }
    }
}

TEST(BZip2BitWriter, SpanKeepsItsBitsAtEveryAlignment)
{
    CheckSpans<CBZip2BitWriter>(HighFirstBit,
                                [](unsigned v, int n, int i) { return static_cast<int>((v >> (n - 1 - i)) & 1); });
    // Reading bits back at any offset.
    std::vector<unsigned char> bytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 4, 24), 0x234567u);
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 3, 48), (0x123456789abcdef0ULL >> 13) & 0xffffffffffffULL);
}

TEST(SpliceMap, MergesContiguousRunsAndAnswersInOrder)
{
    CSpliceMap map;
    map.AddKept(0, 100, 50);
    map.AddKept(50, 150, 10);   // contiguous in both: one run
    map.AddKept(60, 400, 20);   // a jump in the old data: a new run
    TSpliceRange run;
    long long next;
    ASSERT_TRUE(map.FindRange(55, run, next));
    EXPECT_EQ(run.outStart, 0);
    EXPECT_EQ(run.inStart, 100);
    EXPECT_EQ(run.length, 60);
    ASSERT_TRUE(map.FindRange(60, run, next));
    EXPECT_EQ(run.inStart, 400);
    EXPECT_FALSE(map.FindRange(80, run, next));
    EXPECT_EQ(next, LLONG_MAX);

    TSpliceBlock block;
    block.dataStart = 100;
    block.dataLength = 30;
    map.AddBlock(block);
    block.dataStart = 200;
    map.AddBlock(block);
    TSpliceBlock found;
    EXPECT_EQ(map.FindBlock(110, found), ISpliceMap::findInBlock);
    EXPECT_EQ(found.dataStart, 100);
    // 130..199 belong to a block that was never reported (skipped bytes).
    EXPECT_EQ(map.FindBlock(150, found), ISpliceMap::findPassed);
    EXPECT_EQ(found.dataStart, 200);
    EXPECT_EQ(map.FindBlock(230, found), ISpliceMap::findUnknown);
    map.EndOfBlocks();
    EXPECT_EQ(map.FindBlock(230, found), ISpliceMap::findPassed);
    EXPECT_EQ(found.dataStart, LLONG_MAX);

    map.Release(60, 230);
    EXPECT_FALSE(map.FindRange(10, run, next));
    EXPECT_EQ(next, 60);
    // The last run stays, so that a report that continues it still merges.
    map.Release(1000, 230);
    map.AddKept(80, 420, 5);
    ASSERT_TRUE(map.FindRange(84, run, next));
    EXPECT_EQ(run.outStart, 60);
    EXPECT_EQ(run.length, 25);
    EXPECT_EQ(map.FindBlock(210, found), ISpliceMap::findPassed);
    EXPECT_EQ(map.StreamDetail(-1), -1);
    map.SetStreamDetail(4);
    EXPECT_EQ(map.StreamDetail(-1), 4);
}

// Text-like data with stretches of noise (stored blocks) and of zeros.
std::string SampleData(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    static const char* const words[] = {"archive ", "member ", "block ", "deflate ", "\n", "tar ", "0123 "};
    std::string data;
    while (data.size() < size) {
        unsigned kind = random() % 20;
        if (kind == 0) {
            for (int i = 0; i < 3000; i++)
                data += static_cast<char>(random());
        } else if (kind == 1) {
            data.append(5000, '\0');
        } else {
            for (int i = 0; i < 200; i++)
                data += words[random() % 7];
        }
    }
    data.resize(size);
    return data;
}

// Data whose bzip2 blocks hold a false block magic: the block header's map
// of used byte values spells 0x3141 0x5926 0x5359 for the first three
// ranges of 16 values (all 16 ranges used), right after the fixed fields.
std::string FalseMagicData(const std::string& data)
{
    std::vector<unsigned char> used;
    const unsigned maps[3] = {0x3141, 0x5926, 0x5359};
    for (unsigned range = 0; range < 16; range++) {
        unsigned map = range < 3 ? maps[range] : 0x8000;
        for (unsigned j = 0; j < 16; j++)
            if (map & (0x8000u >> j))
                used.push_back(static_cast<unsigned char>(range * 16 + j));
    }
    // No runs of four: their run-length codes would use more values.
    std::string out = data;
    for (size_t i = 0; i < out.size(); i++) {
        size_t pick = static_cast<unsigned char>(out[i]) % used.size();
        if (i >= 3 && out[i - 1] == out[i - 2] && out[i - 2] == out[i - 3] &&
            static_cast<char>(used[pick]) == out[i - 1])
            pick = (pick + 1) % used.size();
        out[i] = static_cast<char>(used[pick]);
    }
    return out;
}

// How an old file is made from the test data, and which format reads it.
struct TOldMaker
{
    const char* label;
    const TSpliceFormat* format;
    std::function<std::string(const std::string&)> make;
    bool oneStream;  // keeping everything must copy nearly everything
};

const TOldMaker kMakers[] = {
    {"gzip6", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 6, 0, Z_NO_FLUSH, 1); }, true},
    {"gzip1", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 1, 0, Z_NO_FLUSH, 1); }, true},
    {"gzip9", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 9, 0, Z_NO_FLUSH, 1); }, true},
    // pigz joins its chunks with sync flushes, and with full flushes when independent.
    {"gzipsync", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 6, 131072, Z_SYNC_FLUSH, 1); }, true},
    {"gzipfull", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 6, 131072, Z_FULL_FLUSH, 1); }, true},
    {"gzipmembers", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 6, 0, Z_NO_FLUSH, 3); }, false},
    {"gzipstored", &kGzipSplice, [](const std::string& d) { return MakeGzip(d, 0, 0, Z_NO_FLUSH, 1); }, true},
    {"bzip2_1", &kBZip2Splice, [](const std::string& d) { return MakeBZip2(d, 1, 1); }, true},
    {"bzip2_9", &kBZip2Splice, [](const std::string& d) { return MakeBZip2(d, 9, 1); }, true},
    {"bzip2streams", &kBZip2Splice, [](const std::string& d) { return MakeBZip2(d, 2, 3); }, false},
    {"bzip2falsemagic", &kBZip2Splice, [](const std::string& d) { return MakeBZip2(FalseMagicData(d), 1, 1); },
     true},
    {"xzoneblock", &kXzSplice, [](const std::string& d) { return MakeXz(d, 0, LZMA_CHECK_CRC64, 1); }, false},
    {"xzblocks", &kXzSplice, [](const std::string& d) { return MakeXz(d, 100000, LZMA_CHECK_CRC64, 1); }, true},
    {"xzcrc32", &kXzSplice, [](const std::string& d) { return MakeXz(d, 65536, LZMA_CHECK_CRC32, 1); }, true},
    {"xzstreams", &kXzSplice, [](const std::string& d) { return MakeXz(d, 150000, LZMA_CHECK_CRC64, 2); }, false},
    // Blocks for the workers, then one the reader must decode itself.
    {"xzmixed", &kXzSplice,
     [](const std::string& d) {
         size_t half = d.size() / 2;
         return MakeXz(d.substr(0, half), 100000, LZMA_CHECK_CRC64, 1) + MakeXzUnsized(d.substr(half));
     },
     false},
    {"zstdframes", &kZstdSplice, [](const std::string& d) { return MakeZstd(d, 100000, false); }, true},
    // pzstd: a skippable frame before each frame.
    {"zstdpzstd", &kZstdSplice, [](const std::string& d) { return MakeZstd(d, 150000, true); }, true},
    {"zstdoneframe", &kZstdSplice, [](const std::string& d) { return MakeZstd(d, 0, false); }, false},
};

// Kept runs of an old data of size n, as fractions of it, and new data.
struct TEdit
{
    const char* label;
    std::vector<std::pair<double, double>> keep;  // start, end
    size_t tail;
};

const TEdit kEdits[] = {
    {"keepall", {{0, 1}}, 0},
    {"dropend", {{0, 0.8}}, 0},
    {"dropmiddle", {{0, 0.4}, {0.55, 1}}, 0},
    {"dropstart", {{0.3, 1}}, 0},
    {"dropmany", {{0.05, 0.1}, {0.2, 0.21}, {0.3, 0.6}, {0.61, 0.9}}, 0},
    {"update", {{0, 0.5}, {0.6, 0.95}}, 300000},
    {"nothingkept", {}, 1000},
};

class Splice : public testing::TestWithParam<std::tuple<TOldMaker, TEdit>>
{
};

TEST_P(Splice, DecodesToExactlyTheNewDataInOneStream)
{
    const TOldMaker& maker = std::get<0>(GetParam());
    const TEdit& edit = std::get<1>(GetParam());
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    std::string old = maker.make(data);
    WriteFile(tmp / "old.gz", old);
    std::vector<TKeep> keep;
    for (auto [from, to] : edit.keep) {
        // Odd offsets, so that runs rarely start at a block or tar boundary.
        long long start = static_cast<long long>(from * static_cast<double>(data.size())) | 1;
        long long end = static_cast<long long>(to * static_cast<double>(data.size()));
        keep.push_back({start, end - start});
    }
    std::string tail = SampleData(edit.tail, 5);
    TSpliceResult r = RunSplice(*maker.format, tmp / "old.gz", keep, tail);
    ASSERT_TRUE(r.readOk) << r.message;
    ASSERT_TRUE(r.writeOk) << r.message;
    std::string decoded;
    ASSERT_TRUE(maker.format->decodeOne(r.output, decoded));
    EXPECT_TRUE(decoded == r.expected) << decoded.size() << " bytes decoded, " << r.expected.size() << " expected";
    // All blocks but the first (its run starts at offset 1) copied: hardly
    // larger than the old file, unless that first one is a run of blocks
    // long enough to matter, re-encoded at another level.
    if (std::string(edit.label) == "keepall" && maker.oneStream) {
        EXPECT_GE(r.blocksCopied, r.blocksSeen - 1) << r.blocksSeen << " blocks seen";
        EXPECT_GT(r.blocksCopied, 0);
        if (r.blocksSeen > 8) {
            EXPECT_LT(r.output.size(), old.size() + old.size() / 50 + 200);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Splice, testing::Combine(testing::ValuesIn(kMakers), testing::ValuesIn(kEdits)),
                         [](const testing::TestParamInfo<std::tuple<TOldMaker, TEdit>>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

// Runs of an old data of size n kept by an edit, as fractions of it.
std::vector<TKeep> KeepRuns(const std::vector<std::pair<double, double>>& fractions, size_t n)
{
    std::vector<TKeep> keep;
    for (auto [from, to] : fractions) {
        long long start = static_cast<long long>(from * static_cast<double>(n));
        keep.push_back({start, static_cast<long long>(to * static_cast<double>(n)) - start});
    }
    return keep;
}

// The writer's decisions rest only on facts that are final when it makes
// them, so a reader far ahead of the writer gives the same bytes as one
// that the writer keeps up with.
class SpliceTiming : public testing::TestWithParam<TOldMaker>
{
};

TEST_P(SpliceTiming, SameOutputWhateverTheReaderIsAhead)
{
    const TOldMaker& maker = GetParam();
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    WriteFile(tmp / "old", maker.make(data));
    for (const TEdit& edit : kEdits) {
        std::string label = edit.label;
        if (label != "dropmany" && label != "update")
            continue;
        SCOPED_TRACE(label);
        std::vector<TKeep> keep = KeepRuns(edit.keep, data.size());
        std::string tail = SampleData(edit.tail, 5);
        TSpliceResult along = RunSplice(*maker.format, tmp / "old", keep, tail, 512);
        TSpliceResult ahead = RunSplice(*maker.format, tmp / "old", keep, tail, 512, "", true);
        ASSERT_TRUE(along.writeOk && ahead.writeOk) << along.message << ahead.message;
        EXPECT_TRUE(along.output == ahead.output)
            << along.output.size() << " bytes along, " << ahead.output.size() << " ahead";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpliceTiming, testing::ValuesIn(kMakers),
                         [](const testing::TestParamInfo<TOldMaker>& info) { return std::string(info.param.label); });

// Fresh parts are compressed on every thread the writer is given, in pieces
// that follow the data alone: one, two or four threads, or four held to a
// budget that lets one job out at a time, give the same bytes, and those
// decode to the new data.
class SpliceThreads : public testing::TestWithParam<TOldMaker>
{
};

TEST_P(SpliceThreads, SameBytesOnOneTwoOrFourThreads)
{
    const TOldMaker& maker = GetParam();
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    WriteFile(tmp / "old", maker.make(data));
    struct TRun
    {
        int threads;
        uint64_t budget;  // 0: none
    };
    const TRun runs[] = {{1, 0}, {2, 0}, {4, 0}, {4, 1}};
    for (const TEdit& edit : kEdits) {
        std::string label = edit.label;
        if (label != "dropmany" && label != "update" && label != "nothingkept")
            continue;
        std::vector<TKeep> keep = KeepRuns(edit.keep, data.size());
        // Long enough for several chunks and blocks of fresh data.
        std::string tail = SampleData(edit.tail * 2 + 2 * CDeflateChunkEncoder::chunkSize + 1, 5);
        std::string first;
        for (const TRun& run : runs) {
            SCOPED_TRACE(label + " on " + std::to_string(run.threads) + " threads, budget " +
                         std::to_string(run.budget));
            CMemoryBudget budget(run.budget);
            TSpliceFormat format = *maker.format;
            format.writer = [&format, &run, &budget](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old) {
                return format.writerOn(out, map, old, run.threads, run.budget > 0 ? &budget : nullptr);
            };
            TSpliceResult r = RunSplice(format, tmp / "old", keep, tail, 4096);
            ASSERT_TRUE(r.readOk && r.writeOk) << r.message;
            if (first.empty()) {
                std::string decoded;
                ASSERT_TRUE(maker.format->decodeOne(r.output, decoded));
                ASSERT_TRUE(decoded == r.expected);
                first = r.output;
            } else {
                EXPECT_TRUE(r.output == first) << r.output.size() << " bytes, " << first.size() << " on one thread";
            }
        }
    }
}

// One file of each kind of block layout: one member, pigz's flushes,
// several members; bzip2 blocks of one stream and of several; xz blocks
// and a single block.
INSTANTIATE_TEST_SUITE_P(Cases, SpliceThreads,
                         testing::Values(kMakers[0], kMakers[3], kMakers[5], kMakers[7], kMakers[9], kMakers[11],
                                         kMakers[12]),
                         [](const testing::TestParamInfo<TOldMaker>& info) { return std::string(info.param.label); });

// Every block reader reports, for each block, the CRC-32 of the file bytes
// that hold it: the check a copy is held to before its bytes are used.
class SpliceReports : public testing::TestWithParam<TOldMaker>
{
};

TEST_P(SpliceReports, EachBlockCarriesTheCrcOfTheBytesHoldingIt)
{
    const TOldMaker& maker = GetParam();
    TempDir tmp;
    std::string old = maker.make(SampleData(1200000, 11));
    WriteFile(tmp / "old", old);
    CSpliceMap map;
    CStreamReadFile file{Estring((tmp / "old").c_str())};
    std::unique_ptr<IStreamReadFilter> reader(maker.format->reader(&file, &map));
    char buffer[65536];
    int n = sizeof buffer;
    while (reader->Read(buffer, n))
        n = sizeof buffer;
    ASSERT_FALSE(reader->GetReadError().Failed());
    TSpliceBlock block;
    long long at = 0;
    int blocks = 0;
    while (map.FindBlock(at, block) == ISpliceMap::findInBlock) {
        size_t first = static_cast<size_t>(block.bitStart / 8);
        size_t end = static_cast<size_t>((block.bitEnd + 7) / 8);
        ASSERT_LE(end, old.size());
        unsigned crc = static_cast<unsigned>(
            crc32_z(0, reinterpret_cast<const Bytef*>(old.data()) + first, end - first));
        ASSERT_EQ(block.spanCrc, crc) << "block at bits " << block.bitStart << ".." << block.bitEnd;
        at = block.dataStart + block.dataLength;
        blocks++;
    }
    EXPECT_GT(blocks, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpliceReports, testing::ValuesIn(kMakers),
                         [](const testing::TestParamInfo<TOldMaker>& info) { return std::string(info.param.label); });

// An edit that copies nothing writes the member the parallel gzip writer
// writes: the same header, the same chunks, the same trailer.
TEST(GzipSplice, NothingCopiedGivesTheParallelWritersBytes)
{
    TempDir tmp;
    WriteFile(tmp / "old.gz", MakeGzip(SampleData(300000, 11), 6, 0, Z_NO_FLUSH, 1));
    std::string tail = SampleData(700000, 5);
    TSpliceResult r = RunSplice(kGzipSplice, tmp / "old.gz", {}, tail);
    ASSERT_TRUE(r.readOk && r.writeOk) << r.message;
    CStringWrite whole;
    CStreamWriteFilterGzipParallel gzip(&whole, 6, 2);
    ASSERT_TRUE(gzip.Write(tail.data(), static_cast<int>(tail.size())) && gzip.Close());
    EXPECT_TRUE(r.output == whole.data) << r.output.size() << " bytes spliced, " << whole.data.size() << " written";
}

// A copied block whose bytes in the file read for copying are not those the
// reader decoded fails the edit, in every format, never yielding an archive
// with other data.
class SpliceDamagedCopy : public testing::TestWithParam<TOldMaker>
{
};

TEST_P(SpliceDamagedCopy, FailsTheEdit)
{
    const TOldMaker& maker = GetParam();
    TempDir tmp;
    std::string data = SampleData(1200000, 3);
    std::string old = maker.make(data);
    WriteFile(tmp / "old", old);
    std::string damaged = old;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 16; i++)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
    WriteFile(tmp / "damaged", damaged);
    TSpliceResult r = RunSplice(*maker.format, tmp / "old", {{0, static_cast<long long>(data.size())}}, "", 16384,
                                tmp / "damaged");
    EXPECT_TRUE(r.readOk);
    EXPECT_FALSE(r.writeOk);
    EXPECT_EQ(r.message, "Compression error");
}

INSTANTIATE_TEST_SUITE_P(Cases, SpliceDamagedCopy,
                         testing::Values(kMakers[0], kMakers[3], kMakers[7], kMakers[12], kMakers[13]),
                         [](const testing::TestParamInfo<TOldMaker>& info) { return std::string(info.param.label); });

// The uncompressed length of every block of a compressed file, as the
// format's block reader reports them.
std::vector<long long> BlockLengths(const TSpliceFormat& format, const std::string& path)
{
    CSpliceMap map;
    CStreamReadFile file{Estring(path.c_str())};
    std::unique_ptr<IStreamReadFilter> reader(format.reader(&file, &map));
    char buffer[65536];
    int n = sizeof buffer;
    while (reader->Read(buffer, n))
        n = sizeof buffer;
    std::vector<long long> lengths;
    TSpliceBlock block;
    long long at = 0;
    while (map.FindBlock(at, block) == ISpliceMap::findInBlock) {
        lengths.push_back(block.dataLength);
        at = block.dataStart + block.dataLength;
    }
    return lengths;
}

// Fresh xz data is cut into small blocks around a change, but into the
// large blocks of the ordinary writer where a stretch of it is at least
// one such block long or is all of the new data: small blocks there only
// cost ratio.
struct TXzFreshCase
{
    const char* label;
    uint64_t oldBlock;  // 0: one block
    std::vector<std::pair<double, double>> keep;
    size_t tail;
    std::vector<long long> blocks;  // the output's block lengths
};

const long long kSeam = static_cast<long long>(kXzSeamBlock);
const long long kRun = static_cast<long long>(kXzRunBlock);

const TXzFreshCase kXzFreshCases[] = {
    // Nothing can be copied: as one stretch, however short.
    {"oneblock_short", 0, {{0, 0.2}}, 0, {240000}},
    {"oneblock_edited", 0, {{0, 0.4}, {0.55, 1}}, 0, {kRun, kRun, 1020000 - 2 * kRun}},
    // Six old blocks copied, then a long stretch of new data.
    {"blocks_longtail", 100000, {{0, 0.5}}, 900000, {kSeam, kSeam, kSeam, kSeam, kSeam, kSeam, kRun, kRun, 100000}},
    // A short seam between copies (the rest of two old blocks) stays small.
    {"blocks_seam", 100000, {{0, 0.4}, {0.55, 1}}, 0,
     {kSeam, kSeam, kSeam, kSeam, kSeam, 20000, kSeam, kSeam, kSeam, kSeam, kSeam}},
};

class XzFreshBlocks : public testing::TestWithParam<TXzFreshCase>
{
};

TEST_P(XzFreshBlocks, LongOrLoneStretchesGetTheLargeBlocks)
{
    const TXzFreshCase& c = GetParam();
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    WriteFile(tmp / "old.xz", MakeXz(data, c.oldBlock, LZMA_CHECK_CRC64, 1));
    TSpliceResult r = RunSplice(kXzSplice, tmp / "old.xz", KeepRuns(c.keep, data.size()), SampleData(c.tail, 5));
    ASSERT_TRUE(r.readOk && r.writeOk) << r.message;
    std::string decoded;
    ASSERT_TRUE(DecodeOneXz(r.output, decoded));
    EXPECT_TRUE(decoded == r.expected);
    WriteFile(tmp / "new.xz", r.output);
    EXPECT_EQ(BlockLengths(kXzSplice, tmp / "new.xz"), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, XzFreshBlocks, testing::ValuesIn(kXzFreshCases),
                         [](const testing::TestParamInfo<TXzFreshCase>& info) { return std::string(info.param.label); });

// bzip2's level is its block size. Fresh blocks follow the old archive's
// header unless a level is asked for; the new header states the larger of
// the two, which every block (copied or fresh) must fit, or libbz2 refuses
// the stream. The first 30 % are dropped, so that the rest of the first
// old block is compressed anew.
struct TBZip2LevelCase
{
    const char* label;
    int oldLevel;
    int asked;           // 0: none
    char digit;          // the output header's
    bool moreBlocks;     // more blocks than the old file (small fresh ones)
};

const TBZip2LevelCase kBZip2LevelCases[] = {
    {"old9", 9, 0, '9', false},
    {"old1", 1, 0, '1', false},
    {"old9_asked1", 9, 1, '9', true},
    {"old2_asked5", 2, 5, '5', false},
};

class BZip2FreshLevel : public testing::TestWithParam<TBZip2LevelCase>
{
};

TEST_P(BZip2FreshLevel, FreshBlocksFitTheHeaderAndAreFull)
{
    const TBZip2LevelCase& c = GetParam();
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    WriteFile(tmp / "old.bz2", MakeBZip2(data, c.oldLevel, 1));
    TSpliceFormat format = kBZip2Splice;
    format.writer = [&c](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old) {
        return new CStreamWriteFilterBZip2Splice(out, map, old, c.asked, kSpliceThreads);
    };
    TSpliceResult r = RunSplice(format, tmp / "old.bz2", KeepRuns({{0.3, 1}}, data.size()), "");
    ASSERT_TRUE(r.readOk && r.writeOk) << r.message;
    ASSERT_GT(r.output.size(), 4u);
    EXPECT_EQ(r.output.substr(0, 4), std::string("BZh") + c.digit);
    std::string decoded;
    ASSERT_TRUE(DecodeOneBZip2(r.output, decoded));
    EXPECT_TRUE(decoded == r.expected);
    WriteFile(tmp / "new.bz2", r.output);
    size_t oldBlocks = BlockLengths(kBZip2Splice, tmp / "old.bz2").size();
    size_t newBlocks = BlockLengths(kBZip2Splice, tmp / "new.bz2").size();
    if (c.moreBlocks)
        EXPECT_GT(newBlocks, oldBlocks);
    else
        EXPECT_LE(newBlocks, oldBlocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, BZip2FreshLevel, testing::ValuesIn(kBZip2LevelCases),
                         [](const testing::TestParamInfo<TBZip2LevelCase>& info) { return std::string(info.param.label); });

// Every data frame is reported with its exact extent in the file and the
// CRC-32 of its bytes; the skippable frames pzstd puts before its frames
// are none. Small reads, so that frames straddle the reader's refills.
TEST(ZstdBlocks, ReportsEachDataFrameWhereItLies)
{
    TempDir tmp;
    std::string data = SampleData(1000000, 4);
    std::string old = MakeZstd(data, 90000, true);
    WriteFile(tmp / "old.zst", old);
    CSpliceMap map;
    CStreamReadFile file{Estring((tmp / "old.zst").c_str())};
    std::unique_ptr<IStreamReadFilter> reader(kZstdSplice.reader(&file, &map));
    char buffer[777];
    int n = sizeof buffer;
    while (reader->Read(buffer, n))
        n = sizeof buffer;
    ASSERT_FALSE(reader->GetReadError().Failed());
    TSpliceBlock block;
    long long at = 0;
    long long previousEnd = 0;
    int frames = 0;
    while (map.FindBlock(at, block) == ISpliceMap::findInBlock) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(block.dataStart, at);
        EXPECT_EQ(block.bitStart % 8, 0);
        EXPECT_EQ(block.bitStart / 8, previousEnd + 12);  // after its skippable frame
        std::string bytes = old.substr(static_cast<size_t>(block.bitStart / 8),
                                       static_cast<size_t>((block.bitEnd - block.bitStart) / 8));
        EXPECT_EQ(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()), block.spanCrc);
        std::string decoded;
        ASSERT_TRUE(DecodeOneZstd(bytes, decoded));
        EXPECT_TRUE(decoded == data.substr(static_cast<size_t>(at), static_cast<size_t>(block.dataLength)));
        EXPECT_EQ(block.history, 0u);
        at = block.dataStart + block.dataLength;
        previousEnd = block.bitEnd / 8;
        frames++;
    }
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(at, static_cast<long long>(data.size()));
    EXPECT_EQ(previousEnd, static_cast<long long>(old.size()));
    EXPECT_EQ(map.FindBlock(at, block), ISpliceMap::findPassed);  // the end was reported
}

// Fresh zstd data is cut as fresh xz data is: small frames around a change,
// the large frames where a stretch is at least one of them long or is all
// of the new data. Frames of the old archive that stay whole are copied
// byte for byte.
struct TZstdFreshCase
{
    const char* label;
    size_t oldFrame;  // 0: one frame
    std::vector<std::pair<double, double>> keep;
    size_t tail;
    std::vector<long long> frames;   // the output's frame lengths
    int copiedHead;                  // old frames at the output's start
    int copiedTail;                  // old frames at its end
};

const long long kZSeam = static_cast<long long>(kZstdSeamFrame);
const long long kZRun = static_cast<long long>(kZstdRunFrame);

const TZstdFreshCase kZstdFreshCases[] = {
    // Nothing can be copied: as one stretch, however short.
    {"oneframe_short", 0, {{0, 0.2}}, 0, {240000}, 0, 0},
    {"oneframe_edited", 0, {{0, 0.4}, {0.55, 1}}, 0, {kZRun, kZRun, 1020000 - 2 * kZRun}, 0, 0},
    // Six old frames copied, then a long stretch of new data.
    {"frames_longtail", 100000, {{0, 0.5}}, 900000,
     {kZSeam, kZSeam, kZSeam, kZSeam, kZSeam, kZSeam, kZRun, kZRun, 100000}, 6, 0},
    // A short seam between copies (the rest of two old frames) stays small.
    {"frames_seam", 100000, {{0, 0.4}, {0.55, 1}}, 0,
     {kZSeam, kZSeam, kZSeam, kZSeam, kZSeam, 20000, kZSeam, kZSeam, kZSeam, kZSeam, kZSeam}, 4, 5},
};

class ZstdFreshFrames : public testing::TestWithParam<TZstdFreshCase>
{
};

TEST_P(ZstdFreshFrames, SeamsSmallRunsLargeKeptFramesCopied)
{
    const TZstdFreshCase& c = GetParam();
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    std::string old = MakeZstd(data, c.oldFrame, false);
    WriteFile(tmp / "old.zst", old);
    TSpliceResult r = RunSplice(kZstdSplice, tmp / "old.zst", KeepRuns(c.keep, data.size()), SampleData(c.tail, 5));
    ASSERT_TRUE(r.readOk && r.writeOk) << r.message;
    std::string decoded;
    ASSERT_TRUE(DecodeOneZstd(r.output, decoded));
    EXPECT_TRUE(decoded == r.expected);
    WriteFile(tmp / "new.zst", r.output);
    EXPECT_EQ(BlockLengths(kZstdSplice, tmp / "new.zst"), c.frames);
    // The copied frames: the old file's first and last bytes.
    auto frameBytes = [&](size_t k) {
        return MakeZstd(data.substr(k * c.oldFrame, c.oldFrame), 0, false).size();
    };
    size_t frames = c.oldFrame ? data.size() / c.oldFrame : 1;
    size_t head = 0;
    for (size_t k = 0; k < static_cast<size_t>(c.copiedHead); k++)
        head += frameBytes(k);
    size_t tail = 0;
    for (size_t k = frames - static_cast<size_t>(c.copiedTail); k < frames; k++)
        tail += frameBytes(k);
    ASSERT_LE(head + tail, r.output.size());
    EXPECT_TRUE(r.output.substr(0, head) == old.substr(0, head));
    EXPECT_TRUE(r.output.substr(r.output.size() - tail) == old.substr(old.size() - tail));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZstdFreshFrames, testing::ValuesIn(kZstdFreshCases),
                         [](const testing::TestParamInfo<TZstdFreshCase>& info) { return std::string(info.param.label); });

// libzstd's workers change no byte: an edit gives the same output for any
// number of them. Frames of 2 MiB and more, so that libzstd cuts them into
// several jobs.
TEST(ZstdSplice, SameOutputForOneTwoFourThreads)
{
    TempDir tmp;
    std::string data = SampleData(6000000, 8);
    WriteFile(tmp / "old.zst", MakeZstd(data, 1 << 20, false));
    std::vector<TKeep> keep = KeepRuns({{0, 0.3}, {0.35, 1}}, data.size());
    std::string tail = SampleData(5000000, 6);
    std::string first;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        TSpliceFormat format = kZstdSplice;
        format.writer = [threads](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old) {
            return new CStreamWriteFilterZstdSplice(out, map, old, 1, threads, nullptr, 1 << 20, 4 << 20);
        };
        TSpliceResult r = RunSplice(format, tmp / "old.zst", keep, tail, 65536);
        ASSERT_TRUE(r.readOk && r.writeOk) << r.message;
        if (threads == 1) {
            std::string decoded;
            ASSERT_TRUE(DecodeOneZstd(r.output, decoded));
            ASSERT_TRUE(decoded == r.expected);
            first = r.output;
        }
        EXPECT_TRUE(r.output == first) << r.output.size() << " bytes, " << first.size() << " with one thread";
    }
}

// An edit that keeps all of data from the old file old, while the file
// read for copying has 64 bytes in its middle changed.
TSpliceResult SpliceFromDamagedCopy(const TSpliceFormat& format, const std::string& old, size_t dataSize)
{
    TempDir tmp;
    WriteFile(tmp / "old", old);
    std::string damaged = old;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; i++)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x55);
    WriteFile(tmp / "damaged", damaged);
    return RunSplice(format, tmp / "old", {{0, static_cast<long long>(dataSize)}}, "", 16384, tmp / "damaged");
}

// A copied block that is not what the reader decoded (here: the file read
// for copying differs from the one decoded) must fail the edit, never
// yield an archive with other data.
TEST(GzipSpliceCheck, WrongCopiedBitsFailTheEdit)
{
    std::string data = SampleData(2000000, 3);
    TSpliceResult r = SpliceFromDamagedCopy(kGzipSplice, MakeGzip(data, 6, 0, Z_NO_FLUSH, 1), data.size());
    EXPECT_TRUE(r.readOk);
    EXPECT_FALSE(r.writeOk);
    EXPECT_EQ(r.message, "Compression error");
}

TEST(ZstdSpliceCheck, WrongCopiedBytesFailTheEdit)
{
    std::string data = SampleData(1000000, 3);
    TSpliceResult r = SpliceFromDamagedCopy(kZstdSplice, MakeZstd(data, 100000, false), data.size());
    EXPECT_TRUE(r.readOk);
    EXPECT_FALSE(r.writeOk);
    EXPECT_EQ(r.message, "Compression error");
}

// The block CRC as libbz2 stores it in a block's header (bits 80..111 of a
// one-block stream).
TEST(BZip2Crc, MatchesTheCrcLibbz2Stores)
{
    // Sizes around the eight-byte steps, and data fed in two uneven parts.
    for (size_t size : {1u, 7u, 8u, 9u, 100u, 70003u}) {
        std::string data = SampleData(size, static_cast<unsigned>(size));
        std::string compressed = MakeBZip2(data, 1, 1);
        uint32_t stored = static_cast<uint32_t>(
            BZip2BitsAt(reinterpret_cast<const unsigned char*>(compressed.data()), 80, 32));
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
        EXPECT_EQ(BZip2CrcEnd(BZip2CrcUpdate(BZip2CrcStart(), bytes, data.size())), stored) << size;
        size_t cut = size / 3;
        uint32_t split = BZip2CrcUpdate(BZip2CrcStart(), bytes, cut);
        EXPECT_EQ(BZip2CrcEnd(BZip2CrcUpdate(split, bytes + cut, size - cut)), stored) << size;
        EXPECT_EQ(CBZip2Layout::CombineCrc(0x80000001u, 0x1u), 0x00000002u);
    }
}

// A false block magic inside a block must not cut it: the reader decodes
// the data exactly and reports each real block once.
TEST(BZip2Blocks, FalseMagicInsideABlockDoesNotCutIt)
{
    TempDir tmp;
    std::string data = FalseMagicData(SampleData(300000, 4));
    std::string old = MakeBZip2(data, 1, 1);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(old.data());
    int magics = 0;
    for (long long bit = 0; bit + 48 <= static_cast<long long>(old.size()) * 8; bit++)
        magics += BZip2BitsAt(bytes, bit, 48) == 0x314159265359ULL;
    int blocks = static_cast<int>((data.size() + 99999) / 100000);
    ASSERT_GT(magics, blocks);  // the data does plant false magics
    WriteFile(tmp / "old.bz2", old);
    CSpliceMap map;
    CStreamReadFile file{Estring((tmp / "old.bz2").c_str())};
    CStreamReadFilterBZip2Parallel reader(&file, 1, nullptr, &map);
    std::string decoded;
    char buffer[65536];
    int n = sizeof buffer;
    while (reader.Read(buffer, n)) {
        decoded.append(buffer, static_cast<size_t>(n));
        n = sizeof buffer;
    }
    EXPECT_FALSE(reader.GetReadError().Failed());
    EXPECT_TRUE(decoded == data);
    TSpliceBlock block;
    long long at = 0;
    int reported = 0;
    while (map.FindBlock(at, block) == ISpliceMap::findInBlock) {
        at = block.dataStart + block.dataLength;
        reported++;
    }
    EXPECT_EQ(at, static_cast<long long>(data.size()));
    EXPECT_LE(reported, blocks + 1);
}

}  // namespace
