// ReadBlock, Skip and gets of both read bases, over a scripted stream.
#include <gtest/gtest.h>

#include "StreamTestUtil.h"

using namespace streamtest;

namespace {

// Each case runs twice: on the read base itself, and on the filter base
// through a pass-through filter.
class ReadBaseTest : public testing::TestWithParam<bool>
{
protected:
    // The filter reads through a bare pointer to script, so script is built first in both modes.
    // Each call replaces the objects of the one before, and a reference from an earlier call must
    // not be used any more.
    IStreamRead& Stream(const std::string& data, int pieceSize = INT_MAX)
    {
        script = std::make_unique<CScriptedRead>(data, pieceSize);
        if (!GetParam())
            return *script;
        filter = std::make_unique<CPassFilter>(script.get());
        return *filter;
    }

    // Members are destroyed in reverse order, so the filter goes before the script it reads from.
    std::unique_ptr<CScriptedRead> script;
    std::unique_ptr<CPassFilter> filter;
};

TEST_P(ReadBaseTest, ReadBlockGathersShortPieces)
{
    IStreamRead& s = Stream("abcdefghij", 3);
    char buf[8] = {};
    ASSERT_TRUE(s.ReadBlock(buf, 7));
    EXPECT_EQ(std::string(buf, 7), "abcdefg");
    // Each request is for what is still lacking: 7, then 7 - 3 = 4, then 4 - 3 = 1. Asking for
    // more could take bytes past the block from the stream.
    EXPECT_EQ(script->requests, (std::vector<int>{7, 4, 1}));
}

TEST_P(ReadBaseTest, ReadBlockOfNothingReadsNothing)
{
    IStreamRead& s = Stream("abc");
    char buf[1];
    EXPECT_TRUE(s.ReadBlock(buf, 0));
    EXPECT_TRUE(s.ReadBlock(buf, -5));
    EXPECT_TRUE(script->requests.empty());
}

TEST_P(ReadBaseTest, ReadBlockPastTheEndFailsWithoutError)
{
    IStreamRead& s = Stream("abc");
    char buf[8];
    // Three of the eight bytes arrive before the end. The result is still false, and only the
    // absent error tells the end from a failure.
    EXPECT_FALSE(s.ReadBlock(buf, 8));
    EXPECT_EQ(s.GetReadError().type, EStreamError::errNone);
}

TEST_P(ReadBaseTest, ReadBlockKeepsTheFailureBelow)
{
    IStreamRead& s = Stream("abc");
    script->failure = EStreamError(EStreamError::errOS, 5, "Input/output error (5)");
    char buf[8];
    EXPECT_FALSE(s.ReadBlock(buf, 8));
    EXPECT_EQ(s.GetReadError().code, 5);
    EXPECT_STREQ(s.GetReadError().message.str(), "Input/output error (5)");
}

TEST_P(ReadBaseTest, SkipReadsInPiecesOf4096)
{
    IStreamRead& s = Stream(std::string(10000, 'x') + "yz");
    ASSERT_TRUE(s.Skip(10000));
    // 10000 = 2 * 4096 + 1808. The last request is cut to the remainder, which leaves "yz" for the
    // next read.
    EXPECT_EQ(script->requests, (std::vector<int>{4096, 4096, 1808}));
    char buf[2];
    ASSERT_TRUE(s.ReadBlock(buf, 2));
    EXPECT_EQ(std::string(buf, 2), "yz");
}

TEST_P(ReadBaseTest, SkipOfNothingOrLessReadsNothing)
{
    IStreamRead& s = Stream("abc");
    EXPECT_TRUE(s.Skip(0));
    EXPECT_TRUE(s.Skip(-1));
    EXPECT_TRUE(script->requests.empty());
}

TEST_P(ReadBaseTest, SkipPastTheEndFails)
{
    IStreamRead& s = Stream("abc");
    EXPECT_FALSE(s.Skip(4));
    EXPECT_EQ(s.GetReadError().type, EStreamError::errNone);
}

TEST_P(ReadBaseTest, GetsSplitsAtLineFeedsAndDropsCarriageReturns)
{
    struct Case
    {
        std::string input;
        std::vector<std::string> lines;
    };
    // A carriage return is dropped wherever it stands, so "x\ry" becomes "xy", and the last line
    // counts even without a line feed, as "b" shows.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"x\ry\n", {"xy"}},
        {"\n\nz\n", {"", "", "z"}},
        {std::string(5000, 'l') + "\n", {std::string(5000, 'l')}},  // longer than both starting buffers
    };
    for (const Case& c : cases) {
        IStreamRead& s = Stream(c.input);
        Estring line;
        for (const std::string& expected : c.lines) {
            ASSERT_TRUE(s.gets(line)) << c.input;
            EXPECT_EQ(std::string(line.str()), expected);
        }
        // At the end gets also empties line, so the text of the last line does not linger.
        EXPECT_FALSE(s.gets(line)) << c.input;
        EXPECT_STREQ(line.str(), "");
    }
}

TEST_P(ReadBaseTest, GetsReturnsAPartialLineBeforeTheFailure)
{
    IStreamRead& s = Stream("par");
    script->failure = EStreamError(EStreamError::errOS, 5, "Input/output error (5)");
    Estring line;
    ASSERT_TRUE(s.gets(line));
    EXPECT_STREQ(line.str(), "par");
    // With no bytes left to hand out, gets returns false and the failure shows.
    EXPECT_FALSE(s.gets(line));
    EXPECT_EQ(s.GetReadError().code, 5);
}

INSTANTIATE_TEST_SUITE_P(Bases, ReadBaseTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "FilterBase" : "ReadBase"; });

}  // namespace
