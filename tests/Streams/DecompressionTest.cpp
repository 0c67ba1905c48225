// The decompressing read filters: concatenated data, trailing bytes, and
// every way the compressed data can fail.
#include <gtest/gtest.h>

#include <zlib.h>

#include "DeflateBitWriter.h"
#include "SpliceMap.h"
#include "StreamReadFilterGzipIsal.h"
#include "StreamReadFile.h"
#include "StreamTestUtil.h"
#include "common/TestUtil.h"

using namespace streamtest;
using testutil::Quote;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

class DecompressTest : public testing::TestWithParam<TFormat>
{
};

const std::string partA = MixedData(300000, 1);
const std::string partB = MixedData(200000, 2);

TEST_P(DecompressTest, ConcatenatedStreamsReadAsOne)
{
    const std::string joined = Compress(GetParam(), partA) + Compress(GetParam(), "") + Compress(GetParam(), partB);
    for (int bufferSize : {1000, 65536}) {
        TReadResult r = Decompress(GetParam(), joined, bufferSize);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
        EXPECT_TRUE(r.data == partA + partB) << "got " << r.data.size() << " bytes";
    }
}

TEST_P(DecompressTest, StreamOfNothingEndsWithoutError)
{
    CScriptedRead input(Compress(GetParam(), ""));
    auto filter = GetParam().reader(&input);
    TReadResult r = ReadAll(*filter, 100);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.error.type, EStreamError::errNone);
}

// A failure below the filter is reported with the failing stream's own
// record, not as a decompression error: inside the compressed data, and
// where a complete stream could be followed by another one.
TEST_P(DecompressTest, FailureOfInputIsTakenOver)
{
    const std::string compressed = Compress(GetParam(), partA);
    for (size_t size : {compressed.size() / 2, compressed.size()}) {
        CScriptedRead input(compressed.substr(0, size));
        input.failure = EStreamError(EStreamError::errOS, 5, "Input/output error (5)");
        auto filter = GetParam().reader(&input);
        TReadResult r = ReadAll(*filter, 4096);
        EXPECT_EQ(r.error.type, EStreamError::errOS) << size;
        EXPECT_EQ(r.error.code, 5) << size;
        EXPECT_STREQ(r.error.message.str(), "Input/output error (5)") << size;
    }
}

TEST_P(DecompressTest, MissingArchiveShowsTheSystemText)
{
    TempDir dir;
    CStreamReadFile file(Estring((dir / "missing.tar").c_str()));
    auto filter = GetParam().reader(&file);
    TReadResult r = ReadAll(*filter, 4096);
    EXPECT_EQ(r.error.type, EStreamError::errOS);
    EXPECT_STREQ(r.error.message.str(), "No such file or directory (2)");
}

// After the end or a failure Read stays false; gzip and bzip2 no longer ask
// their input.
TEST_P(DecompressTest, ReadAfterTheEndOrAFailureStaysFalse)
{
    const std::string compressed = Compress(GetParam(), "abc");
    for (const std::string& input_bytes : {compressed, compressed.substr(0, compressed.size() - 3)}) {
        CScriptedRead input(input_bytes);
        auto filter = GetParam().reader(&input);
        TReadResult first = ReadAll(*filter, 100);
        size_t asked = input.requests.size();
        char buf[10];
        int n = 10;
        EXPECT_FALSE(filter->Read(buf, n));
        EXPECT_EQ(filter->GetReadError().type, first.error.type);
        EXPECT_STREQ(filter->GetReadError().message.str(), first.error.message.str());
        if (GetParam().tool != std::string("xz")) {
            EXPECT_EQ(input.requests.size(), asked);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecompressTest, testing::ValuesIn(allFormats), FormatName);

std::string ZlibWrapped(const std::string& data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        data.size(), 6),
              Z_OK);
    out.resize(size);
    return out;
}

std::string Corrupted(std::string data)
{
    for (size_t i = data.size() / 2; i < data.size() / 2 + 16; ++i)
        data[i] = static_cast<char>(data[i] ^ 0x55);
    return data;
}

// An empty gzip member whose one deflate block has a literal/length code
// of one 2-bit code (for end-of-block): incomplete, which zlib refuses and
// ISA-L does not. Its trailer, CRC-32 and length of nothing, is eight zero
// bytes, as a zeroed stretch of a damaged archive would have them.
std::string EmptyMemberWithIncompleteCode()
{
    const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2};
    CDeflateBitWriter bits;
    bits.PutBits(1, 1);   // the last block
    bits.PutBits(2, 2);   // dynamic codes
    bits.PutBits(0, 5);   // 257 literal/length codes
    bits.PutBits(0, 5);   // 1 distance code
    bits.PutBits(12, 4);  // 16 code length codes, up to the one for length 2
    for (int symbol : order)
        bits.PutBits(symbol == 0 || symbol == 2 ? 1 : 0, 3);  // lengths 0 and 2: codes 0 and 1
    for (int i = 0; i < 256; ++i)
        bits.PutBits(0, 1);  // no literal
    bits.PutBits(1, 1);      // end-of-block: length 2
    bits.PutBits(0, 1);      // no distance
    bits.PutBits(0, 2);      // end-of-block
    bits.AlignToByte();
    std::string member("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
    member.append(bits.Bytes().begin(), bits.Bytes().end());
    return member + std::string(8, '\0');
}

// The gzip readers: zlib's and ISA-L's read alike and fail alike.
const TFormat* const gzipReaders[] = {&gzipFormat, &gzipIsalFormat};

std::vector<const TFormat*> ReadersOf(const TFormat& format)
{
    if (&format == &gzipFormat)
        return {std::begin(gzipReaders), std::end(gzipReaders)};
    return {&format};
}

TEST(DecompressionFailure, ExactMessages)
{
    const std::string gz = Compress(gzipFormat, partA);
    const std::string bz = Compress(bzip2Format, partA);
    const std::string xz = Compress(xzFormat, partA);
    struct Case
    {
        const char* what;
        const TFormat& format;
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {"empty", gzipFormat, "", "Decompression error"},
        {"empty", bzip2Format, "", "Decompression error"},
        {"empty", xzFormat, "", "XZ Decompression error 10"},
        {"cut short", gzipFormat, gz.substr(0, gz.size() - 5), "Decompression error"},
        {"cut short", bzip2Format, bz.substr(0, bz.size() - 5), "Decompression error"},
        {"cut short", xzFormat, xz.substr(0, xz.size() - 5), "XZ Decompression error 10"},
        {"cut in half", gzipFormat, gz.substr(0, gz.size() / 2), "Decompression error"},
        {"cut in half", bzip2Format, bz.substr(0, bz.size() / 2), "Decompression error"},
        {"cut in half", xzFormat, xz.substr(0, xz.size() / 2), "XZ Decompression error 10"},
        {"corrupt", gzipFormat, Corrupted(gz), "Decompression error"},
        {"corrupt", bzip2Format, Corrupted(bz), "Decompression error"},
        {"corrupt", xzFormat, Corrupted(xz), "XZ Decompression error 9"},
        {"zlib wrapper", gzipFormat, ZlibWrapped(partA), "Decompression error"},
        {"not xz", xzFormat, gz, "XZ Decompression error 7"},
        {"second member cut short", gzipFormat, gz + gz.substr(0, 100), "Decompression error"},
        {"magic alone after a member", gzipFormat, gz + "\x1F\x8B", "Decompression error"},
        {"incomplete code, empty member", gzipFormat, EmptyMemberWithIncompleteCode(), "Decompression error"},
        {"incomplete code after a member", gzipFormat, gz + EmptyMemberWithIncompleteCode(), "Decompression error"},
    };
    for (const Case& c : cases) {
        for (const TFormat* reader : ReadersOf(c.format)) {
            TReadResult r = Decompress(*reader, c.input, 8192);
            EXPECT_EQ(r.error.type, EStreamError::errStream) << reader->name << ", " << c.what;
            EXPECT_EQ(r.error.code, 0) << reader->name << ", " << c.what;
            EXPECT_STREQ(r.error.message.str(), c.message) << reader->name << ", " << c.what;
        }
    }
}

TEST(DecompressionFailure, EmptyXzInputNeedsTwoReads)
{
    CScriptedRead input("");
    CStreamReadFilterXz filter(&input);
    char buf[100];
    int n = 100;
    ASSERT_TRUE(filter.Read(buf, n));
    EXPECT_EQ(n, 0);
    n = 100;
    EXPECT_FALSE(filter.Read(buf, n));
    EXPECT_STREQ(filter.GetReadError().message.str(), "XZ Decompression error 10");
}

// An 800-byte file whose xz header asks for a 4 GiB dictionary is refused
// instead of making the decoder allocate what it asks for.
TEST(DecompressionFailure, XzDictionaryBeyondTheMemoryLimit)
{
    CScriptedRead input(testutil::ReadFile(ZOTAR_TEST_DATA "/xz-dictionary-4gib.txz"));
    ASSERT_GT(input.data.size(), 0u);
    CStreamReadFilterXz filter(&input);
    TReadResult r = ReadAll(filter, 65536);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.error.type, EStreamError::errStream);
    EXPECT_STREQ(r.error.message.str(), "XZ Decompression error 6");
}

// gzip -d ignores what follows a member unless it starts with the magic.
TEST(GzipMembers, TrailingBytesThatAreNoMemberAreIgnored)
{
    const std::string gz = Compress(gzipFormat, partA);
    for (const std::string& tail : {std::string("garbage"), std::string("\x1F"), std::string("\x1F" "x"),
                                    std::string(1000, '\0')}) {
        for (const TFormat* reader : gzipReaders) {
            TReadResult r = Decompress(*reader, gz + tail);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << reader->name << ": " << r.error.message.str();
            EXPECT_TRUE(r.data == partA) << reader->name << ", tail of " << tail.size() << " bytes";
        }
    }
}

// The two magic bytes of the next member, and the member's end, may fall at
// any boundary between two pieces of input.
TEST(GzipMembers, MemberBoundaryAtEveryRefillBoundary)
{
    const std::string first = Compress(gzipFormat, partA);
    const std::string joined = first + Compress(gzipFormat, partB);
    for (const TFormat* reader : gzipReaders) {
        for (size_t cut = first.size() - 9; cut <= first.size() + 3; ++cut) {
            CScriptedRead input(joined);
            input.cuts = {cut};
            auto filter = reader->reader(&input);
            TReadResult r = ReadAll(*filter, 65536);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << reader->name << ", cut at " << cut;
            EXPECT_TRUE(r.data == partA + partB) << reader->name << ", cut at " << cut;
        }
        CScriptedRead byteByByte(joined, 1);
        auto filter = reader->reader(&byteByByte);
        TReadResult r = ReadAll(*filter, 65536);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << reader->name;
        EXPECT_TRUE(r.data == partA + partB) << reader->name;
    }
}

// An empty member reads alike in pieces of any size and with a map that
// asks for every block boundary: gzip's own, and igzip's, whose level 0
// writes a dynamic block; the one with an incomplete code is refused.
TEST(GzipMembers, EmptyMembersInAnyPieces)
{
    TempDir dir;
    ASSERT_EQ(testutil::Run("cd " + Quote(dir.path()) + " && gzip -c < /dev/null > g.gz && igzip -0 -c < /dev/null > i.gz")
                  .status,
              0);
    const std::string gz = Compress(gzipFormat, partA);
    struct Case
    {
        const char* what;
        std::string input;
        bool ok;
    };
    const Case cases[] = {
        {"gzip's", ReadFile(dir / "g.gz"), true},
        {"igzip -0's", ReadFile(dir / "i.gz"), true},
        {"incomplete code", EmptyMemberWithIncompleteCode(), false},
        {"incomplete code after a member", gz + EmptyMemberWithIncompleteCode(), false},
    };
    for (const Case& c : cases) {
        for (int piece : {1, 7, 1 << 20}) {
            for (bool mapped : {false, true}) {
                CScriptedRead input(c.input, piece);
                CSpliceMap map;
                CStreamReadFilterGzipIsal reader(&input, mapped ? &map : nullptr, 1);
                TReadResult r = ReadAll(reader, 4096);
                EXPECT_EQ(r.error.type, c.ok ? EStreamError::errNone : EStreamError::errStream)
                    << c.what << ", pieces of " << piece << (mapped ? ", with a map" : "");
            }
        }
    }
}

TEST(GzipMembers, MembersWrittenByTheTools)
{
    TempDir dir;
    WriteFile(dir / "a", partA);
    WriteFile(dir / "b", partB);
    ASSERT_EQ(testutil::Run("cd " + Quote(dir.path()) + " && gzip -c a > a.gz && gzip -c b > b.gz && cat a.gz b.gz > ab.gz")
                  .status,
              0);
    std::vector<std::string> files = {"ab.gz"};
    if (testutil::Run("command -v pigz >/dev/null").status == 0) {
        // pigz's own members, appended, and one large member compressed in
        // parallel blocks.
        ASSERT_EQ(testutil::Run("cd " + Quote(dir.path()) + " && pigz -c a > p.gz && pigz -c b >> p.gz && cat a b > ab && "
                      "pigz -p 2 -b 128 -c ab > pab.gz")
                      .status,
                  0);
        files.push_back("p.gz");
        files.push_back("pab.gz");
    }
    for (const std::string& name : files) {
        for (const TFormat* reader : gzipReaders) {
            CStreamReadFile file(Estring((dir / name).c_str()));
            auto filter = reader->reader(&file);
            TReadResult r = ReadAll(*filter, 10000);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << reader->name << ", " << name;
            EXPECT_TRUE(r.data == partA + partB) << reader->name << ", " << name;
        }
    }
}

}  // namespace
