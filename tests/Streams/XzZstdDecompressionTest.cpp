// The xz and zstd readers: what may follow the last stream or frame, damaged
// data, multi-threaded decoding, and the files the zstd tools write.
#include <gtest/gtest.h>

#include <zstd.h>
#include <zstd_errors.h>

#include "SpliceMapInterface.h"
#include "StreamReadFile.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamTestUtil.h"
#include "common/TestUtil.h"

using namespace streamtest;
using testutil::Quote;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

const std::string partA = MixedData(300000, 1);
const std::string partB = MixedData(200000, 2);

TReadResult ReadFileThrough(const std::string& path, std::unique_ptr<IStreamReadFilter> (*reader)(IStreamRead*))
{
    CStreamReadFile file(Estring(path.c_str()));
    auto filter = reader(&file);
    return ReadAll(*filter, 10000);
}

// Zero padding (xz's stream padding, the NUL blocks some writers add) and
// bytes that start no stream end the data without an error, as for gzip,
// wherever the refills cut them; a prefix of the magic too.
TEST(TrailingData, PaddingAndOtherBytesEndTheData)
{
    for (const TFormat* format : {&xzFormat, &xzThreadsFormat, &zstdFormat}) {
        const std::string compressed = Compress(*format, partA);
        const std::string magicPrefix = compressed.substr(0, 3);
        for (const std::string& tail : {std::string("garbage"), std::string(4, '\0'), std::string(10240, '\0'),
                                        std::string("\0\0\0\0garbage", 11), magicPrefix}) {
            const std::string input = compressed + tail;
            for (size_t cut = compressed.size() - 1; cut <= compressed.size() + 2; ++cut) {
                CScriptedRead scripted(input);
                scripted.cuts = {cut};
                auto filter = format->reader(&scripted);
                TReadResult r = ReadAll(*filter, 65536);
                EXPECT_EQ(r.error.type, EStreamError::errNone)
                    << format->name << ", tail of " << tail.size() << ", cut " << cut << ": " << r.error.message.str();
                EXPECT_TRUE(r.data == partA) << format->name << ", tail of " << tail.size() << ", cut " << cut;
            }
        }
    }
}

// What follows the padding or the last frame and does start a stream is
// read: joined, padded xz streams and zstd frames read as one; a stream that
// starts and then is damaged is an error.
TEST(TrailingData, AStreamAfterTheLastIsReadAndChecked)
{
    struct Case
    {
        const TFormat& format;
        std::string separator;  // between the two streams
        bool damagedSecond;     // the second stream is cut to its magic and garbage
        const char* message;    // expected error, or null
    };
    const Case cases[] = {
        {xzFormat, std::string(4, '\0'), false, nullptr},
        {xzThreadsFormat, std::string(8, '\0'), false, nullptr},
        {zstdFormat, "", false, nullptr},
        {xzFormat, "", true, "XZ Decompression error 9"},
        {xzThreadsFormat, std::string(4, '\0'), true, "XZ Decompression error 9"},
        {zstdFormat, "", true, "Dictionary mismatch"},  // "g" as frame descriptor asks for a dictionary
    };
    for (const Case& c : cases) {
        std::string second = Compress(c.format, partB);
        if (c.damagedSecond)
            second = second.substr(0, c.format.tool == std::string("xz") ? 6 : 4) + "garbage after the magic";
        TReadResult r = Decompress(c.format, Compress(c.format, partA) + c.separator + second, 8192);
        if (c.message == nullptr) {
            EXPECT_EQ(r.error.type, EStreamError::errNone) << c.format.name << ": " << r.error.message.str();
            EXPECT_TRUE(r.data == partA + partB) << c.format.name;
        } else {
            EXPECT_EQ(r.error.type, EStreamError::errStream) << c.format.name;
            EXPECT_STREQ(r.error.message.str(), c.message) << c.format.name;
            EXPECT_TRUE(r.data == partA) << c.format.name;  // the first stream came out whole
        }
    }
}

// A damaged block in the middle of a multi-block file: the blocks before it
// come out, then the error, on one thread and on several.
TEST(XzBlocks, CorruptBlockReportsTheError)
{
    const std::string data = MixedData(1 << 20, 6);
    std::string xz = Compress(xzThreadsFormat, data);
    xz[xz.size() / 2] = static_cast<char>(xz[xz.size() / 2] ^ 0x40);
    for (int threads : {1, 3}) {
        CScriptedRead input(xz);
        CStreamReadFilterXz filter(&input, threads);
        TReadResult r = ReadAll(filter, 65536);
        EXPECT_EQ(r.error.type, EStreamError::errStream) << threads;
        EXPECT_STREQ(r.error.message.str(), "XZ Decompression error 9") << threads;
        EXPECT_LT(r.data.size(), data.size()) << threads;
        EXPECT_TRUE(data.compare(0, r.data.size(), r.data) == 0) << threads;
    }
}

// The tool's multi-block output decodes the same on one thread and on
// several.
TEST(XzBlocks, ToolsBlocksReadOnAnyThreadCount)
{
    TempDir dir;
    const std::string data = partA + partB;
    WriteFile(dir / "plain", data);
    ASSERT_EQ(testutil::Run("xz -6 -T2 --block-size=100KiB -c < " + Quote(dir / "plain") + " > " + Quote(dir / "t.xz")).status,
              0);
    for (int threads : {1, 2, 3}) {
        CStreamReadFile file(Estring((dir / "t.xz").c_str()));
        CStreamReadFilterXz filter(&file, threads);
        TReadResult r = ReadAll(filter, 10000);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << threads << ": " << r.error.message.str();
        EXPECT_TRUE(r.data == data) << threads;
    }
}

// What the block reader tells an edit: every report, in order, and how many
// had come when the end was announced.
class CReportLog : public ISpliceMap
{
public:
    void AddBlock(const TSpliceBlock& b) override
    {
        log += "block " + std::to_string(b.dataStart) + "+" + std::to_string(b.dataLength) + " bits " +
               std::to_string(b.bitStart) + "-" + std::to_string(b.bitEnd) + " crc " + std::to_string(b.spanCrc) +
               " unpadded " + std::to_string(b.unpaddedSize) + " check " + std::to_string(b.detail) + "\n";
    }
    void SetStreamDetail(int detail) override { log += "detail " + std::to_string(detail) + "\n"; }
    void EndOfBlocks() override { log += "end\n"; }
    void AddKept(long long, long long, long long) override {}
    bool FindRange(long long, TSpliceRange&, long long&) override { return false; }
    EFind FindBlock(long long, TSpliceBlock&) override { return findUnknown; }
    int StreamDetail(int fallback) override { return fallback; }
    void Release(long long, long long) override {}

    std::string log;
};

// Blocks that state their sizes (the multi-threaded encoder's) are decoded
// on workers; a stream from the single-threaded encoder is not. Whatever
// the thread count, the data, the reports and their order are the same.
// A damaged or cut-short block gives the same error after the same blocks
// (the reports match); of the failing block itself, one thread may pass on
// what it decoded before it found the damage, a worker passes nothing.
TEST(XzBlocks, WorkersGiveTheSameDataReportsAndErrors)
{
    const std::string sized = Compress(xzThreadsFormat, partA);
    const std::string unsized = Compress(xzFormat, partB);
    std::string damaged = sized + unsized;
    damaged[sized.size() / 2] = static_cast<char>(damaged[sized.size() / 2] ^ 0x40);
    const std::string cut = sized.substr(0, sized.size() * 3 / 4);
    struct TCase
    {
        const char* label;
        std::string input;
        const char* message;  // null: reads without error
    } cases[] = {
        {"mixed", sized + unsized + sized, nullptr},
        {"damaged", damaged, "XZ Decompression error 9"},
        {"cut", cut, "XZ Decompression error 10"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        CReportLog oneLog;
        CScriptedRead oneInput(c.input, 7000);
        CStreamReadFilterXzBlocks one(&oneInput, &oneLog, 1);
        TReadResult expected = ReadAll(one, 10000);
        for (int threads : {2, 4}) {
            CReportLog log;
            CScriptedRead input(c.input, 7000);
            CStreamReadFilterXzBlocks filter(&input, &log, threads);
            TReadResult r = ReadAll(filter, 10000);
            if (c.message == nullptr)
                EXPECT_TRUE(r.data == expected.data) << threads;
            else
                EXPECT_TRUE(partA.compare(0, r.data.size(), r.data) == 0) << threads;
            EXPECT_EQ(log.log, oneLog.log) << threads;
            EXPECT_STREQ(r.error.message.str(), expected.error.message.str()) << threads;
        }
        if (c.message == nullptr) {
            EXPECT_EQ(expected.error.type, EStreamError::errNone);
            EXPECT_TRUE(expected.data == partA + partB + partA);
            EXPECT_NE(oneLog.log.find("end\n"), std::string::npos);
        } else {
            EXPECT_STREQ(expected.error.message.str(), c.message);
            EXPECT_TRUE(partA.compare(0, expected.data.size(), expected.data) == 0);
        }
    }
}

// What the zstd tools write: multi-threaded, a 2 GiB window (from a pipe,
// so the tool cannot shrink the window to the size), several frames, and
// pzstd's skippable frames before each of its frames.
TEST(ZstdTools, FilesTheToolsWrite)
{
    TempDir dir;
    WriteFile(dir / "a", partA);
    WriteFile(dir / "b", partB);
    const std::string cd = "cd " + Quote(dir.path()) + " && ";
    ASSERT_EQ(testutil::Run(cd + "cat a b > ab").status, 0);
    std::vector<std::pair<std::string, std::string>> files = {
        {"t0.zst", "zstd -q -T0 -c ab > t0.zst"},
        {"long.zst", "cat ab | zstd -q --long=31 -c > long.zst"},
        {"frames.zst", "zstd -q -c a > frames.zst && zstd -q -19 -c b >> frames.zst"},
        {"joined.zst", "zstd -q -c a b > joined.zst"},
    };
    if (testutil::Run("command -v pzstd >/dev/null").status == 0)
        files.push_back({"p.zst", "pzstd -q -p 2 -c ab > p.zst"});
    for (const auto& [name, command] : files) {
        ASSERT_EQ(testutil::Run(cd + command).status, 0) << command;
        TReadResult r = ReadFileThrough(dir / name, MakeReader<CStreamReadFilterZstd>);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << name << ": " << r.error.message.str();
        EXPECT_TRUE(r.data == partA + partB) << name << ": got " << r.data.size();
    }
    // The frame of the --long=31 file declares its 2 GiB window: no single
    // segment (bit 5 of the descriptor), window exponent 31 - 10.
    const std::string longFile = ReadFile(dir / "long.zst");
    ASSERT_GT(longFile.size(), 6u);
    EXPECT_EQ(longFile[4] & 0x20, 0);
    EXPECT_EQ(static_cast<unsigned char>(longFile[5]), (31 - 10) << 3);
    if (testutil::Run("command -v pzstd >/dev/null").status == 0) {
        const std::string pz = ReadFile(dir / "p.zst");
        EXPECT_EQ(static_cast<unsigned char>(pz[0]) & 0xF0, 0x50) << "pzstd starts with a skippable frame";
    }
}

// A frame whose window is one step beyond the limit, made from a frame
// without single segment by raising its window exponent: refused before
// anything is allocated, with libzstd's text.
std::string WithWindowLog(std::string frame, int windowLog)
{
    EXPECT_EQ(frame[4] & 0x20, 0);
    frame[5] = static_cast<char>((windowLog - 10) << 3);
    return frame;
}

std::string ZstdFromPipe(const std::string& data)
{
    TempDir dir;
    WriteFile(dir / "plain", data);
    return testutil::Run("cat " + Quote(dir / "plain") + " | zstd -q -c").out;
}

TEST(ZstdErrors, ExactMessages)
{
    const std::string zst = Compress(zstdFormat, partA);
    const std::string piped = ZstdFromPipe(partA);
    std::mt19937 rng(8);
    std::string noise(5000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    std::string corrupt = zst;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x10);
    std::string badChecksum = zst;
    badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum.back() ^ 1);
    struct Case
    {
        const char* what;
        std::string input;
        ZSTD_ErrorCode code;
    };
    const Case cases[] = {
        {"empty", "", ZSTD_error_srcSize_wrong},
        {"cut short", zst.substr(0, zst.size() - 5), ZSTD_error_srcSize_wrong},
        {"cut in half", zst.substr(0, zst.size() / 2), ZSTD_error_srcSize_wrong},
        {"cut in the header", zst.substr(0, 5), ZSTD_error_srcSize_wrong},
        {"random bytes", noise, ZSTD_error_prefix_unknown},
        {"checksum", badChecksum, ZSTD_error_checksum_wrong},
        {"window beyond the limit", WithWindowLog(piped, CStreamReadFilterZstd::WindowLogLimit() + 1),
         ZSTD_error_frameParameter_windowTooLarge},
    };
    for (const Case& c : cases) {
        TReadResult r = Decompress(zstdFormat, c.input, 8192);
        EXPECT_EQ(r.error.type, EStreamError::errStream) << c.what;
        EXPECT_EQ(r.error.code, static_cast<int>(c.code)) << c.what;
        EXPECT_STREQ(r.error.message.str(), ZSTD_getErrorString(c.code)) << c.what;
    }
    // Damage inside a block shows as one of libzstd's corruption errors.
    TReadResult r = Decompress(zstdFormat, corrupt, 8192);
    EXPECT_EQ(r.error.type, EStreamError::errStream);
    EXPECT_FALSE(r.data == partA);
    // At the limit itself the window is taken.
    TReadResult atLimit = Decompress(zstdFormat, WithWindowLog(piped, CStreamReadFilterZstd::WindowLogLimit()));
    EXPECT_EQ(atLimit.error.type, EStreamError::errNone) << atLimit.error.message.str();
    EXPECT_TRUE(atLimit.data == partA);
}

// One limit for every decoder: the zstd window and the xz dictionary.
TEST(ZstdErrors, WindowLimitFollowsTheDecoderLimit)
{
    EXPECT_GE(CMemoryBudget::DecoderLimit(), 256ULL << 20);
    EXPECT_LE(CMemoryBudget::DecoderLimit(), 2ULL << 30);
    const int log = CStreamReadFilterZstd::WindowLogLimit();
    EXPECT_LE(1ULL << log, CMemoryBudget::DecoderLimit());
    EXPECT_TRUE(log == 31 || (2ULL << log) > CMemoryBudget::DecoderLimit()) << log;
}

}  // namespace
