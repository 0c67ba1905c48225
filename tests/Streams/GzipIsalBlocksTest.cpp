// The runs of blocks the ISA-L gzip reader reports for --keep-compressed,
// against every deflate block zlib's Z_BLOCK finds in the same archives:
// gzip at three levels, pigz, igzip, libdeflate, zotar's own writer,
// several members with an empty one among them, and stored blocks.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "StreamTestUtil.h"
#include "StreamWriteFilterGzipParallel.h"
#include "common/SpliceHarness.h"
#include "common/TestUtil.h"

namespace {

using namespace streamtest;
using splicetest::CStringWrite;
using testutil::TempDir;

// Keeps every block reported to it.
class CRecordingMap : public ISpliceMap
{
public:
    void AddBlock(const TSpliceBlock& block) override { blocks.push_back(block); }
    void SetStreamDetail(int) override {}
    void EndOfBlocks() override { ++ends; }
    void AddKept(long long, long long, long long) override {}
    bool FindRange(long long, TSpliceRange&, long long&) override { return false; }
    EFind FindBlock(long long, TSpliceBlock&) override { return findUnknown; }
    int StreamDetail(int fallback) override { return fallback; }
    void Release(long long, long long) override {}
    void BlockPassed() override { ++passed; }

    std::vector<TSpliceBlock> blocks;
    int ends = 0;
    int passed = 0;
};

struct TDecoded
{
    TReadResult read;
    CRecordingMap map;
};

void DecodeWith(IStreamReadFilter& reader, TDecoded& out) { out.read = ReadAll(reader, 16384); }

// Data run through a shell command (a compressor reading standard input).
std::string Through(const std::string& command, const std::string& data)
{
    TempDir tmp;
    testutil::WriteFile(tmp / "in", data);
    testutil::CommandResult r = testutil::Run(command + " < " + testutil::Quote(tmp / "in"));
    return r.status == 0 ? r.out : std::string();
}

bool HaveTool(const char* tool) { return testutil::Run(std::string("command -v ") + tool + " >/dev/null").status == 0; }

std::string ZotarWriter(const std::string& data)
{
    CStringWrite out;
    CStreamWriteFilterGzipParallel gzip(&out, 6, 2);
    EXPECT_TRUE(gzip.Write(data.data(), static_cast<int>(data.size())) && gzip.Close());
    return out.data;
}

std::string RandomData(size_t size)
{
    std::mt19937 rng(7);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

struct TArchive
{
    const char* label;
    const char* tool;  // needed on PATH; null: none
    std::function<std::string()> make;
};

const std::string& Text()
{
    static const std::string text = MixedData(3000000, 5);
    return text;
}

const TArchive kArchives[] = {
    {"gzip1", "gzip", [] { return Through("gzip -1 -c", Text()); }},
    {"gzip6", "gzip", [] { return Through("gzip -6 -c", Text()); }},
    {"gzip9", "gzip", [] { return Through("gzip -9 -c", Text()); }},
    {"pigz", "pigz", [] { return Through("pigz -6 -b 128 -c", Text()); }},
    {"igzip", "igzip", [] { return Through("igzip -3 -c", Text()); }},
    {"libdeflate", "libdeflate-gzip", [] { return Through("libdeflate-gzip -6 -c", Text()); }},
    {"zotar", nullptr, [] { return ZotarWriter(Text()); }},
    {"members", "gzip",
     [] {
         return Through("gzip -6 -c", Text().substr(0, 1000000)) + Through("gzip -c", "") +
                Through("gzip -9 -c", Text().substr(1000000));
     }},
    {"stored", "gzip", [] { return Through("gzip -1 -c", RandomData(700000) + Text().substr(0, 300000)); }},
};

// How the ISA-L reader is run: data between runs and input piece size.
struct TRunCase
{
    const char* label;
    long long reportEvery;
    int piece;
};

const TRunCase kRunCases[] = {
    {"everyBoundaryItFinds", 0, INT_MAX},
    {"small_pieces", 64 * 1024, 4093},
    {"default", CStreamReadFilterGzipIsal::defaultReportEvery, INT_MAX},
};

bool StoredAt(const std::string& file, long long bit)
{
    size_t byte = static_cast<size_t>(bit / 8);
    unsigned v = static_cast<unsigned char>(file[byte]) |
                 (byte + 1 < file.size() ? static_cast<unsigned>(static_cast<unsigned char>(file[byte + 1])) << 8 : 0u);
    return ((v >> (bit % 8 + 1)) & 3) == 0;
}

class GzipIsalBlocks : public testing::TestWithParam<TArchive>
{
};

TEST_P(GzipIsalBlocks, RunsStartAndEndAtZlibBoundariesAndTileTheData)
{
    const TArchive& archive = GetParam();
    if (archive.tool != nullptr && !HaveTool(archive.tool))
        GTEST_SKIP() << archive.tool << " is not installed";
    const std::string file = archive.make();
    ASSERT_FALSE(file.empty());

    TDecoded zlib;
    CScriptedRead zlibInput(file);
    CStreamReadFilterGzip zlibReader(&zlibInput, &zlib.map);
    DecodeWith(zlibReader, zlib);
    ASSERT_EQ(zlib.read.error.type, EStreamError::errNone);
    // Every boundary zlib saw, with its data offset; blocks by first bit;
    // the places where the bits jump from one member to the next (past a
    // trailer and a header; the empty stored block of a flush is shorter).
    std::map<long long, long long> boundaries;
    std::map<long long, TSpliceBlock> zlibBlocks;
    std::set<std::pair<long long, long long>> memberJumps;
    for (size_t i = 0; i < zlib.map.blocks.size(); i++) {
        const TSpliceBlock& b = zlib.map.blocks[i];
        boundaries[b.bitStart] = b.dataStart;
        boundaries[b.bitEnd] = b.dataStart + b.dataLength;
        zlibBlocks[b.bitStart] = b;
        if (i > 0 && b.bitStart - zlib.map.blocks[i - 1].bitEnd >= 18 * 8)
            memberJumps.insert({zlib.map.blocks[i - 1].bitEnd, b.bitStart});
    }

    for (const TRunCase& c : kRunCases) {
        SCOPED_TRACE(c.label);
        TDecoded isal;
        CScriptedRead input(file, c.piece);
        CStreamReadFilterGzipIsal reader(&input, &isal.map, c.reportEvery);
        DecodeWith(reader, isal);
        if (c.reportEvery == 0 && c.piece == INT_MAX) {
            // The scout finds each block's end: a hunt takes a small step
            // or two into the next block's header, not one per 64 bytes of
            // the block.
            EXPECT_LE(reader.HuntSteps(), 3 * static_cast<long long>(isal.map.blocks.size()));
        }
        ASSERT_EQ(isal.read.error.type, EStreamError::errNone) << isal.read.error.message.str();
        ASSERT_TRUE(isal.read.data == zlib.read.data);
        EXPECT_EQ(isal.map.ends, 1);
        EXPECT_EQ(isal.map.passed, 0);
        ASSERT_FALSE(isal.map.blocks.empty());

        long long dataAt = 0;
        for (size_t i = 0; i < isal.map.blocks.size(); i++) {
            const TSpliceBlock& b = isal.map.blocks[i];
            SCOPED_TRACE("run at bit " + std::to_string(b.bitStart));
            ASSERT_EQ(boundaries.count(b.bitStart), 1u);
            ASSERT_EQ(boundaries.count(b.bitEnd), 1u);
            EXPECT_EQ(boundaries[b.bitStart], b.dataStart);
            EXPECT_EQ(boundaries[b.bitEnd], b.dataStart + b.dataLength);
            // The run's first block with data (zlib lists no empty block;
            // a run may start with the empty ones of a flush).
            auto firstBlock = zlibBlocks.lower_bound(b.bitStart);
            ASSERT_TRUE(firstBlock != zlibBlocks.end());
            EXPECT_EQ(firstBlock->second.dataStart, b.dataStart);
            EXPECT_EQ(b.history, firstBlock->second.history);
            // A run that starts with a stored block is that block alone.
            if (StoredAt(file, b.bitStart)) {
                EXPECT_EQ(b.bitEnd, zlibBlocks.at(b.bitStart).bitEnd);
            }
            size_t first = static_cast<size_t>(b.bitStart / 8);
            size_t end = static_cast<size_t>((b.bitEnd + 7) / 8);
            EXPECT_EQ(b.spanCrc, crc32_z(0, reinterpret_cast<const Bytef*>(file.data()) + first, end - first));
            EXPECT_EQ(b.dataStart, dataAt);
            dataAt = b.dataStart + b.dataLength;
            for (const auto& jump : memberJumps)
                EXPECT_FALSE(b.bitStart <= jump.first && b.bitEnd >= jump.second) << "a run across two members";
        }
        EXPECT_EQ(dataAt, static_cast<long long>(zlib.read.data.size()));
        if (c.reportEvery == 0) {
            EXPECT_GT(isal.map.blocks.size(), zlib.map.blocks.size() / 4) << "boundaries are hardly found";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, GzipIsalBlocks, testing::ValuesIn(kArchives),
                         [](const testing::TestParamInfo<TArchive>& info) { return std::string(info.param.label); });

}  // namespace
