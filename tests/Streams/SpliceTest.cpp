// The splicing compressors: bit-level joining, the splice map, and edits
// of old archives that must decode to exactly the new data.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "DeflateBitWriter.h"
#include "common/SpliceHarness.h"
#include "common/TestUtil.h"

using namespace splicetest;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Bit i of a byte string, lowest bit of each byte first.
int BitAt(const std::vector<unsigned char>& bytes, long long i)
{
    return (bytes[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
}

// Every pending count before a span and every bit offset inside its first
// byte: the output must hold the pending bits, then exactly the span's
// bits, whatever their alignment.
TEST(DeflateBitWriter, SpanKeepsItsBitsAtEveryAlignment)
{
    std::mt19937 random(7);
    std::vector<unsigned char> src(40);
    for (unsigned char& b : src)
        b = static_cast<unsigned char>(random());
    for (int pending = 0; pending < 8; pending++) {
        for (int offset = 0; offset < 8; offset++) {
            for (long long count : {0LL, 1LL, 7LL, 8LL, 9LL, 15LL, 16LL, 100LL, 8LL * 30 + 3}) {
                SCOPED_TRACE(testing::Message() << "pending " << pending << " offset " << offset << " count " << count);
                CDeflateBitWriter bits;
                unsigned pendingValue = 0x5a & ((1u << pending) - 1);
                bits.PutBits(pendingValue, pending);
                bits.PutSpan(src.data(), offset, count);
                long long total = pending + count;
                EXPECT_EQ(bits.PendingCount(), total % 8);
                bits.AlignToByte();
                std::vector<unsigned char>& out = bits.Bytes();
                ASSERT_EQ(static_cast<long long>(out.size()), (total + 7) / 8);
                for (int i = 0; i < pending; i++)
                    ASSERT_EQ(BitAt(out, i), static_cast<int>((pendingValue >> i) & 1)) << "pending bit " << i;
                for (long long i = 0; i < count; i++)
                    ASSERT_EQ(BitAt(out, pending + i), BitAt(src, offset + i)) << "span bit " << i;
                for (long long i = total; i < static_cast<long long>(out.size()) * 8; i++)
                    ASSERT_EQ(BitAt(out, i), 0) << "padding bit " << i;
            }
        }
    }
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

// How an old gzip file was written: deflate level, a flush every
// flushEvery bytes (0: none) of the given kind, and the data split into
// that many members.
struct TGzipMaker
{
    const char* label;
    int level;
    size_t flushEvery;
    int flush;
    int members;
};

std::string MakeGzip(const std::string& data, const TGzipMaker& how)
{
    std::string out;
    size_t memberSize = data.size() / static_cast<size_t>(how.members) + 1;
    for (size_t start = 0; start < data.size(); start += memberSize) {
        size_t end = std::min(data.size(), start + memberSize);
        z_stream z{};
        deflateInit2(&z, how.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> buf(deflateBound(&z, end - start) + 1024 * (1 + (end - start) / 4096));
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        size_t step = how.flushEvery ? how.flushEvery : end - start;
        for (size_t at = start; at < end; at += step) {
            size_t n = std::min(step, end - at);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
            z.avail_in = static_cast<uInt>(n);
            deflate(&z, at + n >= end ? Z_FINISH : (how.flushEvery ? how.flush : Z_NO_FLUSH));
        }
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        deflateEnd(&z);
    }
    return out;
}

const TGzipMaker kMakers[] = {
    {"level6", 6, 0, Z_NO_FLUSH, 1},
    {"level1", 1, 0, Z_NO_FLUSH, 1},
    {"level9", 9, 0, Z_NO_FLUSH, 1},
    {"syncflush128k", 6, 131072, Z_SYNC_FLUSH, 1},  // as pigz joins its chunks
    {"fullflush128k", 6, 131072, Z_FULL_FLUSH, 1},  // as pigz --independent
    {"threemembers", 6, 0, Z_NO_FLUSH, 3},
    {"stored", 0, 0, Z_NO_FLUSH, 1},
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

class GzipSplice : public testing::TestWithParam<std::tuple<TGzipMaker, TEdit>>
{
};

TEST_P(GzipSplice, DecodesToExactlyTheNewDataInOneMember)
{
    const TGzipMaker& maker = std::get<0>(GetParam());
    const TEdit& edit = std::get<1>(GetParam());
    TempDir tmp;
    std::string data = SampleData(1200000, 11);
    std::string old = MakeGzip(data, maker);
    WriteFile(tmp / "old.gz", old);
    std::vector<TKeep> keep;
    for (auto [from, to] : edit.keep) {
        // Odd offsets, so that runs rarely start at a block or tar boundary.
        long long start = static_cast<long long>(from * static_cast<double>(data.size())) | 1;
        long long end = static_cast<long long>(to * static_cast<double>(data.size()));
        keep.push_back({start, end - start});
    }
    std::string tail = SampleData(edit.tail, 5);
    TSpliceResult r = RunSplice(kGzipSplice, tmp / "old.gz", keep, tail);
    ASSERT_TRUE(r.readOk) << r.message;
    ASSERT_TRUE(r.writeOk) << r.message;
    std::string decoded;
    ASSERT_TRUE(DecodeOneGzip(r.output, decoded));
    EXPECT_TRUE(decoded == r.expected) << decoded.size() << " bytes decoded, " << r.expected.size() << " expected";
    // All blocks but the first (its run starts at offset 1) copied: hardly
    // larger than the old file.
    if (std::string(edit.label) == "keepall" && maker.members == 1) {
        EXPECT_LT(r.output.size(), old.size() + old.size() / 50 + 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GzipSplice, testing::Combine(testing::ValuesIn(kMakers), testing::ValuesIn(kEdits)),
                         [](const testing::TestParamInfo<std::tuple<TGzipMaker, TEdit>>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

// A copied block that is not what the reader decoded (here: the file read
// for copying differs from the one decoded) must fail the edit, never
// yield an archive with other data.
TEST(GzipSpliceCheck, WrongCopiedBitsFailTheEdit)
{
    TempDir tmp;
    std::string data = SampleData(2000000, 3);
    std::string old = MakeGzip(data, kMakers[0]);
    WriteFile(tmp / "old.gz", old);
    std::string damaged = old;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; i++)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x55);
    WriteFile(tmp / "damaged.gz", damaged);
    TSpliceResult r = RunSplice(kGzipSplice, tmp / "old.gz", {{0, static_cast<long long>(data.size())}}, "", 16384,
                                tmp / "damaged.gz");
    EXPECT_TRUE(r.readOk);
    EXPECT_FALSE(r.writeOk);
    EXPECT_EQ(r.message, "Compression error");
}

}  // namespace
