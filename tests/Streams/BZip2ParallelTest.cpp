// The parallel bzip2 filters: one stream out, the same bytes as bzip2, and every bzip2 writer's output read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "BZip2BitWriter.h"
#include "BZip2Crc.h"
#include "BZip2Layout.h"
#include "BZip2MagicScanner.h"
#include "StreamReadFile.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamTestUtil.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "common/TestUtil.h"

using namespace streamtest;
using testutil::Quote;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

const size_t level1Block = 99981;  // bytes of a level-1 block after the run-length step

// data through the parallel writer, in pieces of pieceSize bytes.
std::string CompressParallel(const std::string& data, int level, int threads, size_t pieceSize = 65536)
{
    CRecordingWrite out;
    CStreamWriteFilterBZip2Parallel filter(&out, level, threads);
    for (size_t at = 0; at < data.size(); at += pieceSize) {
        size_t n = std::min(pieceSize, data.size() - at);
        EXPECT_TRUE(filter.Write(data.data() + at, static_cast<int>(n)));
    }
    EXPECT_TRUE(filter.Close()) << filter.GetWriteError().message.str();
    return out.data;
}

TReadResult DecompressParallel(const std::string& compressed, int threads, int bufferSize = 65536, int pieceSize = INT_MAX)
{
    CScriptedRead input(compressed, pieceSize);
    CStreamReadFilterBZip2Parallel filter(&input, threads);
    return ReadAll(filter, bufferSize);
}

// Bytes without runs of 4 equal bytes, so that their block size is their length.
std::string RunFree(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) {
        s[i] = static_cast<char>(rng());
        if (i >= 3 && s[i] == s[i - 1] && s[i] == s[i - 2] && s[i] == s[i - 3])
            s[i] = static_cast<char>(s[i] + 1);
    }
    return s;
}

std::string Runs(size_t size, size_t runLength)
{
    std::string s;
    for (unsigned i = 0; s.size() < size; i++)
        s.append(runLength, static_cast<char>('a' + i % 3));
    s.resize(size);
    return s;
}

struct TDataCase
{
    const char* what;
    int level;
    std::string data;
};

const std::vector<TDataCase>& DataCases()
{
    static const std::vector<TDataCase> cases = {
        {"empty", 6, ""},
        {"one byte", 6, "x"},
        {"block size - 1", 1, RunFree(level1Block - 1, 1)},
        {"block size", 1, RunFree(level1Block, 2)},
        {"block size + 1", 1, RunFree(level1Block + 1, 3)},
        {"many blocks", 1, MixedData(1200000, 4)},
        {"all zeros", 1, std::string(7000000, '\0')},
        {"runs of 4", 1, Runs(700000, 4)},
        {"runs of 255", 1, Runs(6000000, 255)},
        {"random", 2, RunFree(500000, 5)},
        {"text at level 9", 9, MixedData(2000000, 6)},
    };
    return cases;
}

// Our output is bzip2's own, byte for byte, whatever the thread count: the
// blocks are cut where bzip2 cuts them and joined into one stream. The
// tools accept it, Python's bz2 finds the whole input in the first stream
// (so there is exactly one), and both our readers decode it.
TEST(BZip2ParallelWriter, OneStreamIdenticalToBzip2ForAnyThreadCount)
{
    TempDir dir;
    for (const TDataCase& c : DataCases()) {
        SCOPED_TRACE(c.what);
        const std::string ours = CompressParallel(c.data, c.level, 2);
        EXPECT_TRUE(CompressParallel(c.data, c.level, 1, 4093) == ours);
        EXPECT_TRUE(CompressParallel(c.data, c.level, 4) == ours);

        WriteFile(dir / "plain", c.data);
        WriteFile(dir / "ours.bz2", ours);
        auto theirs = testutil::Run("bzip2 -" + std::to_string(c.level) + " -c < " + Quote(dir / "plain"));
        ASSERT_EQ(theirs.status, 0);
        EXPECT_TRUE(theirs.out == ours) << "ours " << ours.size() << " bytes, bzip2 " << theirs.out.size();

        EXPECT_EQ(testutil::Run("bzip2 -t " + Quote(dir / "ours.bz2") + " 2>&1").status, 0);
        auto decoded = testutil::Run("bzip2 -dc < " + Quote(dir / "ours.bz2"));
        EXPECT_EQ(decoded.status, 0);
        EXPECT_TRUE(decoded.out == c.data);
        auto oneStream = testutil::Run("python3 -c \"import bz2,sys; d=bz2.BZ2Decompressor(); "
                             "o=d.decompress(open(sys.argv[1],'rb').read()); "
                             "sys.exit(0 if d.eof and not d.unused_data and o==open(sys.argv[2],'rb').read() else 1)\" " +
                             Quote(dir / "ours.bz2") + " " + Quote(dir / "plain"));
        EXPECT_EQ(oneStream.status, 0);

        for (int threads : {1, 3}) {
            TReadResult r = DecompressParallel(ours, threads, 40000, 70000);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
            EXPECT_TRUE(r.data == c.data) << threads << " threads: got " << r.data.size() << " bytes";
        }
        TReadResult single = Decompress(bzip2Format, ours);
        EXPECT_TRUE(single.data == c.data);
    }
}

TEST(BZip2ParallelWriter, CloseTwiceAddsNothing)
{
    CRecordingWrite out;
    CStreamWriteFilterBZip2Parallel filter(&out, 6, 2);
    ASSERT_TRUE(filter.Write("abc", 3));
    ASSERT_TRUE(filter.Close());
    const std::string once = out.data;
    EXPECT_TRUE(filter.Close());
    EXPECT_EQ(out.data, once);
    EXPECT_EQ(out.data.substr(0, 4), "BZh6");
}

// The output's own record comes back, from Write or from Close, and stays.
TEST(BZip2ParallelWriter, OutputFailureIsTakenOver)
{
    const std::string data = MixedData(1500000, 8);
    for (int writesBeforeFailure : {0, 1, 3}) {
        CRecordingWrite out;
        out.failAfterWrites = writesBeforeFailure;
        CStreamWriteFilterBZip2Parallel filter(&out, 1, 2);
        bool ok = true;
        for (size_t at = 0; ok && at < data.size(); at += 100000)
            ok = filter.Write(data.data() + at, 100000);
        ok = ok && filter.Close();
        EXPECT_FALSE(ok) << writesBeforeFailure;
        EXPECT_EQ(filter.GetWriteError().type, EStreamError::errOS);
        EXPECT_STREQ(filter.GetWriteError().message.str(), "No space left on device (28)");
        EXPECT_FALSE(filter.Write("x", 1));
        EXPECT_FALSE(filter.Close());
        EXPECT_STREQ(filter.GetWriteError().message.str(), "No space left on device (28)");
    }
}

TEST(BZip2ParallelWriter, LevelOutsideOneToNineIsACompressionError)
{
    for (int level : {0, 10}) {
        CRecordingWrite out;
        CStreamWriteFilterBZip2Parallel filter(&out, level, 2);
        EXPECT_FALSE(filter.Write("abc", 3));
        EXPECT_FALSE(filter.Close());
        EXPECT_STREQ(filter.GetWriteError().message.str(), "Compression error");
        EXPECT_EQ(out.data, "");
    }
}

// What the tools write: bzip2 at both ends of the level range, pbzip2
// (a stream per piece of input), lbzip2, and files appended to each other.
TEST(BZip2ParallelReader, ReadsWhatTheToolsWrite)
{
    TempDir dir;
    const std::string data = MixedData(1200000, 9);
    WriteFile(dir / "plain", data);
    const std::string plain = Quote(dir / "plain");
    struct Case
    {
        const char* what;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"bzip2 -1", "bzip2 -1 -c < " + plain, data},
        {"bzip2 -9", "bzip2 -9 -c < " + plain, data},
        {"pbzip2", "pbzip2 -1 -b1 -p2 -c < " + plain, data},
        {"lbzip2", "lbzip2 -1 -n2 -c < " + plain, data},
        {"two files appended", "bzip2 -c < " + plain + "; printf '' | bzip2 -c; bzip2 -2 -c < " + plain, data + data},
    };
    for (const Case& c : cases) {
        auto compressed = testutil::Run(c.command);
        ASSERT_EQ(compressed.status, 0) << c.what;
        if (c.command.rfind("pbzip2", 0) == 0) {
            // Stream headers with the first block's magic, "1AY&SY".
            size_t streams = 0;
            for (size_t at = compressed.out.find("BZh11AY&SY"); at != std::string::npos;
                 at = compressed.out.find("BZh11AY&SY", at + 1))
                streams++;
            EXPECT_GE(streams, 2u) << "pbzip2 wrote one stream";
        }
        for (int threads : {1, 2, 4}) {
            TReadResult r = DecompressParallel(compressed.out, threads, 30000, 50000);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << c.what << ": " << r.error.message.str();
            EXPECT_TRUE(r.data == c.expected) << c.what << ", " << threads << " threads: got " << r.data.size();
        }
    }
}

// Input whose byte values make the block header's table of used bytes
// spell a magic: inUse16 is all ones, so the 16-bit maps of byte ranges 0, 1
// and 2 follow each other, and map k has bit 15 - j set when byte 16k + j
// occurs. Every block then holds a false magic right after its header.
std::string SpellingMagic(uint64_t magic, size_t size, unsigned seed)
{
    std::vector<unsigned char> alphabet;
    for (int range = 0; range < 3; range++) {
        unsigned map = static_cast<unsigned>(magic >> (32 - 16 * range)) & 0xFFFF;
        for (int j = 0; j < 16; j++)
            if (map & (0x8000u >> j))
                alphabet.push_back(static_cast<unsigned char>(16 * range + j));
    }
    for (int byte = 48; byte < 256; byte++)
        alphabet.push_back(static_cast<unsigned char>(byte));
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>(alphabet[rng() % alphabet.size()]);
    for (unsigned char byte : alphabet)  // every byte of the alphabet in every block
        for (size_t at = static_cast<size_t>(byte); at < size; at += 20000)
            s[at] = static_cast<char>(byte);
    return s;
}

// The false magic is really in the compressed bits, 121 bits after each
// block magic (magic, CRC, randomised bit, origPtr, inUse16), yet the data
// decodes whole at any thread count; with the end-of-stream magic as the
// false one, the reader must not take it for the stream's end.
TEST(BZip2ParallelReader, FalseMagicsInsideBlocksAreData)
{
    const int mapOffset = 48 + 32 + 1 + 24 + 16;
    CBZip2MagicScanner scanner;
    for (uint64_t magic : {CBZip2Layout::blockMagic, CBZip2Layout::endMagic}) {
        SCOPED_TRACE(magic == CBZip2Layout::endMagic ? "end magic" : "block magic");
        const std::string data = SpellingMagic(magic, 450000, 11);  // 5 blocks at level 1
        const std::string compressed = CompressParallel(data, 1, 2);
        const auto* bytes = reinterpret_cast<const unsigned char*>(compressed.data());
        std::vector<uint64_t> found;
        uint64_t at = 0;
        bool isEnd = false;
        while (scanner.Find(bytes, compressed.size(), at, at, isEnd)) {
            found.push_back(at);
            at += 1;
        }
        int falseOnes = 0;
        for (uint64_t bit : found)
            if (std::count(found.begin(), found.end(), bit - mapOffset) > 0 && BZip2BitsAt(bytes, static_cast<long long>(bit), 48) == magic)
                falseOnes++;
        EXPECT_EQ(falseOnes, 5);
        for (int threads : {1, 2, 4}) {
            TReadResult r = DecompressParallel(compressed, threads, 65536, 30000);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
            EXPECT_TRUE(r.data == data) << threads << " threads: got " << r.data.size() << " bytes";
            // Another stream behind: the scan goes on past each end magic, false or not.
            r = DecompressParallel(compressed + compressed, threads);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
            EXPECT_TRUE(r.data == data + data) << threads << " threads, two streams: got " << r.data.size() << " bytes";
        }
    }
}

std::string CorruptAt(std::string data, size_t at)
{
    for (size_t i = at; i < at + 16; ++i)
        data[i] = static_cast<char>(data[i] ^ 0x55);
    return data;
}

// A stream header followed by nothing but block magics: every candidate is
// one magic long, and merging them must end in an error, not go on for each.
std::string MagicsOnly(size_t size)
{
    std::string s = "BZh9";
    while (s.size() < size)
        s += "\x31\x41\x59\x26\x53\x59";
    return s;
}

// The texts are the single-threaded reader's: a corrupt block in the middle
// or the last, data cut short anywhere, no bzip2 data at all; a stream whose
// CRC does not match its blocks.
TEST(BZip2ParallelReader, BrokenDataIsADecompressionError)
{
    const std::string data = MixedData(1000000, 12);
    const std::string bz = CompressParallel(data, 1, 2);
    std::string badStreamCRC = bz;
    badStreamCRC[badStreamCRC.size() - 2] = static_cast<char>(badStreamCRC[badStreamCRC.size() - 2] ^ 1);
    struct Case
    {
        const char* what;
        std::string input;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not bzip2", "plain text, no bzip2 at all"},
        {"header alone", "BZh6"},
        {"corrupt in the middle", CorruptAt(bz, bz.size() / 2)},
        {"corrupt near the end", CorruptAt(bz, bz.size() - 100)},
        {"cut in half", bz.substr(0, bz.size() / 2)},
        {"cut short", bz.substr(0, bz.size() - 5)},
        {"stream CRC wrong", badStreamCRC},
        {"second stream cut short", bz + bz.substr(0, 5000)},
        {"block magics one after another", MagicsOnly(300000)},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 2}) {
            TReadResult r = DecompressParallel(c.input, threads);
            EXPECT_EQ(r.error.type, EStreamError::errStream) << c.what;
            EXPECT_EQ(r.error.code, 0) << c.what;
            EXPECT_STREQ(r.error.message.str(), "Decompression error") << c.what;
            EXPECT_LT(r.data.size(), data.size() + (c.input.size() > bz.size() ? data.size() : 0)) << c.what;
        }
    }
}

// After a complete stream, zero padding is accepted and other bytes end the
// data, on one thread and on two; what came before is all there.
TEST(BZip2Readers, BytesAfterTheLastStreamEndTheData)
{
    const std::string data = MixedData(300000, 13);
    const std::string bz = Compress(bzip2Format, data);
    const std::string tails[] = {std::string(1, '\0'), std::string(10240, '\0'), "garbage after", "B", "BZ", "BZh",
                                 std::string("\0\0BZh9", 6)};
    for (const std::string& tail : tails) {
        for (bool parallel : {false, true}) {
            TReadResult r = parallel ? DecompressParallel(bz + tail, 2, 4096) : Decompress(bzip2Format, bz + tail, 4096);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << tail.size() << "-byte tail: " << r.error.message.str();
            EXPECT_TRUE(r.data == data) << tail.size() << "-byte tail, parallel " << parallel;
        }
    }
}

// A failure of input is reported with its own record, inside a block and
// where a next stream could start, after the blocks before it.
TEST(BZip2ParallelReader, FailureOfInputIsTakenOver)
{
    const std::string data = MixedData(600000, 14);
    const std::string bz = CompressParallel(data, 1, 2);
    for (size_t size : {bz.size() / 2, bz.size()}) {
        CScriptedRead input(bz.substr(0, size));
        input.failure = EStreamError(EStreamError::errOS, 5, "Input/output error (5)");
        CStreamReadFilterBZip2Parallel filter(&input, 2);
        TReadResult r = ReadAll(filter, 4096);
        EXPECT_EQ(r.error.type, EStreamError::errOS) << size;
        EXPECT_STREQ(r.error.message.str(), "Input/output error (5)") << size;
        if (size == bz.size()) {
            EXPECT_TRUE(r.data == data);
        }
    }
}

// After the end or a failure Read stays false and asks input no more.
TEST(BZip2ParallelReader, ReadAfterTheEndOrAFailureStaysFalse)
{
    const std::string bz = CompressParallel("abc", 6, 2);
    for (const std::string& bytes : {bz, bz.substr(0, bz.size() - 3)}) {
        CScriptedRead input(bytes);
        CStreamReadFilterBZip2Parallel filter(&input, 2);
        TReadResult first = ReadAll(filter, 100);
        size_t asked = input.requests.size();
        char buffer[10];
        int n = 10;
        EXPECT_FALSE(filter.Read(buffer, n));
        EXPECT_EQ(filter.GetReadError().type, first.error.type);
        EXPECT_EQ(input.requests.size(), asked);
    }
}

// Keeps every report, with how many data bytes the reader had returned
// before the Read or Skip that made it.
class CReportLog : public ISpliceMap
{
public:
    void AddBlock(const TSpliceBlock& block) override { blocks.push_back({block, returned}); }
    void SetStreamDetail(int detail) override
    {
        details.push_back(detail);
        detailBeforeBlocks = blocks.empty() && returned == 0;
    }
    void EndOfBlocks() override { ends++; }
    void AddKept(long long, long long, long long) override {}
    bool FindRange(long long, TSpliceRange&, long long&) override { return false; }
    EFind FindBlock(long long, TSpliceBlock&) override { return findUnknown; }
    int StreamDetail(int fallback) override { return fallback; }
    void Release(long long, long long) override {}

    struct TReport
    {
        TSpliceBlock block;
        long long returnedBefore;
    };
    std::vector<TReport> blocks;
    std::vector<int> details;
    bool detailBeforeBlocks = false;
    int ends = 0;
    long long returned = 0;  // kept by the test
};

// Reads all of compressed through a reader reporting to log, the first skip
// bytes by Skip, then Read with 4096-byte buffers.
std::string ReadReporting(const std::string& compressed, int threads, CReportLog& log, long long skip = 0)
{
    CScriptedRead input(compressed, 70000);
    CStreamReadFilterBZip2Parallel filter(&input, threads, nullptr, &log);
    EXPECT_TRUE(skip == 0 || filter.Skip(skip));
    log.returned = skip;
    std::string data;
    char buffer[4096];
    int n = sizeof buffer;
    while (filter.Read(buffer, n)) {
        data.append(buffer, static_cast<size_t>(n));
        log.returned += n;
        n = sizeof buffer;
    }
    EXPECT_FALSE(filter.GetReadError().Failed()) << filter.GetReadError().message.str();
    return data;
}

// Two streams of different block sizes, the first with a block of long runs
// that decodes to more than the reader keeps (so it is decoded again as it
// is read): every block is reported once, in the Read that returns its last
// byte, with where its bits lie (they start with the block magic and its
// CRC, which is the CRC of the data it holds), the CRC-32 of the bytes
// holding them, and its stream's digit; the reports do not depend on the
// thread count, and a block partly skipped is not reported.
TEST(BZip2ParallelReader, ReportsEveryBlockAsItsLastByteGoesOut)
{
    const std::string first = MixedData(250000, 31) + std::string(12 << 20, 'r') + MixedData(150000, 32);
    const std::string second = MixedData(1300000, 33);
    const std::string data = first + second;
    const std::string compressed = CompressParallel(first, 1, 2) + CompressParallel(second, 9, 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(compressed.data());
    std::vector<TSpliceBlock> reference;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CReportLog log;
        ASSERT_TRUE(ReadReporting(compressed, threads, log) == data);
        EXPECT_EQ(log.details, std::vector<int>{1});
        EXPECT_TRUE(log.detailBeforeBlocks);
        EXPECT_EQ(log.ends, 1);
        long long at = 0;
        bool oversize = false;
        std::vector<TSpliceBlock> blocks;
        for (const CReportLog::TReport& report : log.blocks) {
            const TSpliceBlock& b = report.block;
            blocks.push_back(b);
            ASSERT_EQ(b.dataStart, at);
            ASSERT_GT(b.dataLength, 0);
            at += b.dataLength;
            EXPECT_LE(report.returnedBefore, at - 1) << "reported before its last byte went out";
            EXPECT_GT(report.returnedBefore + 4096, at - 1) << "reported after a later Read";
            oversize = oversize || b.dataLength > (4 << 20);
            EXPECT_EQ(b.detail, at <= static_cast<long long>(first.size()) ? 1 : 9);
            EXPECT_EQ(BZip2BitsAt(bytes, b.bitStart, 48), CBZip2Layout::blockMagic);
            EXPECT_EQ(BZip2BitsAt(bytes, b.bitStart + 48, 32), b.blockCrc);
            const auto* block = reinterpret_cast<const unsigned char*>(data.data()) + b.dataStart;
            EXPECT_EQ(BZip2CrcEnd(BZip2CrcUpdate(BZip2CrcStart(), block, static_cast<size_t>(b.dataLength))),
                      b.blockCrc);
            uint64_t next = BZip2BitsAt(bytes, b.bitEnd, 48);
            EXPECT_TRUE(next == CBZip2Layout::blockMagic || next == CBZip2Layout::endMagic);
            long long firstByte = b.bitStart / 8;
            EXPECT_EQ(b.spanCrc, crc32_z(0, bytes + firstByte, static_cast<size_t>((b.bitEnd + 7) / 8 - firstByte)));
        }
        EXPECT_EQ(at, static_cast<long long>(data.size()));
        EXPECT_TRUE(oversize);
        if (reference.empty())
            reference = blocks;
        ASSERT_EQ(blocks.size(), reference.size());
        for (size_t i = 0; i < blocks.size(); i++)
            EXPECT_TRUE(blocks[i].bitStart == reference[i].bitStart && blocks[i].bitEnd == reference[i].bitEnd &&
                        blocks[i].spanCrc == reference[i].spanCrc)
                << "block " << i;
    }
    CReportLog skipped;
    ASSERT_TRUE(ReadReporting(compressed, 2, skipped, 1000) == data.substr(1000));
    ASSERT_EQ(skipped.blocks.size() + 1, reference.size());
    EXPECT_EQ(skipped.blocks.front().block.dataStart, reference[1].dataStart);
}

// Through files, as zotar uses the filters: written in odd pieces, read
// with odd buffers.
TEST(BZip2ParallelFilters, RoundTripThroughFiles)
{
    TempDir dir;
    const std::string data = MixedData(3 * 1024 * 1024 + 17, 15);
    {
        CStreamWriteFile file(Estring((dir / "f.bz2").c_str()), false);
        CStreamWriteFilterBZip2Parallel filter(&file, 6, 2);
        size_t at = 0;
        const size_t pieces[] = {1, 4093, 65537, 777};
        for (size_t i = 0; at < data.size(); i++) {
            size_t n = std::min(pieces[i % 4], data.size() - at);
            ASSERT_TRUE(filter.Write(data.data() + at, static_cast<int>(n)));
            at += n;
        }
        ASSERT_TRUE(filter.CloseAll()) << filter.GetWriteError().message.str();
    }
    for (int bufferSize : {1, 4099, 100003}) {
        CStreamReadFile file(Estring((dir / "f.bz2").c_str()));
        CStreamReadFilterBZip2Parallel filter(&file, 2);
        TReadResult r = ReadAll(filter, bufferSize);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
        EXPECT_TRUE(r.data == data) << "buffer " << bufferSize;
    }
}

}  // namespace
