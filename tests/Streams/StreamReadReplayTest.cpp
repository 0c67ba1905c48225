// CStreamReadReplay: the head read ahead from a source in small pieces, then
// every byte delivered once, in order, and counted.
#include <gtest/gtest.h>

#include "StreamReadReplay.h"
#include "StreamTestUtil.h"

namespace {

using streamtest::CScriptedRead;

// Reads everything in reads of at most `ask` bytes.
std::string ReadAll(CStreamReadReplay& replay, int ask)
{
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(ask));
    for (int n = ask; replay.Read(buffer.data(), n); n = ask)
        out.append(buffer.data(), static_cast<size_t>(n));
    return out;
}

TEST(StreamReadReplay, GivesTheHeadAgainThenTheRest)
{
    std::string data;
    for (int i = 0; i < 3000; i++)
        data += static_cast<char>('a' + i % 26);
    const struct
    {
        size_t size;  // of the source
        int piece;    // the source's largest piece
        int ask;      // each Read's length
    } cases[] = {{3000, 100, 7}, {3000, 4096, 4096}, {512, 3, 1000}, {300, 64, 50}, {0, 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.piece << "/" << c.ask);
        CScriptedRead source(data.substr(0, c.size), c.piece);
        CStreamReadReplay replay(source);
        ASSERT_TRUE(replay.ReadHead());
        const size_t head = std::min<size_t>(c.size, CStreamReadReplay::headLimit);
        ASSERT_EQ(replay.HeadLength(), static_cast<int>(head));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(replay.Head()), head), data.substr(0, head));
        EXPECT_EQ(ReadAll(replay, c.ask), data.substr(0, c.size));
        EXPECT_FALSE(replay.GetReadError().Failed());
        EXPECT_EQ(replay.BytesRead().load(), static_cast<long long>(c.size));
    }
}

TEST(StreamReadReplay, ReportsTheSourcesFailure)
{
    CScriptedRead early("abc", 2);
    early.failure = EStreamError::FromOS(5);
    CStreamReadReplay head(early);
    EXPECT_FALSE(head.ReadHead());
    EXPECT_TRUE(head.GetReadError().Failed());

    CScriptedRead late(std::string(2000, 'x'), 700);
    late.failure = EStreamError::FromOS(5);
    CStreamReadReplay rest(late);
    ASSERT_TRUE(rest.ReadHead());
    EXPECT_EQ(ReadAll(rest, 4096).size(), 2000u);
    EXPECT_TRUE(rest.GetReadError().Failed());
}

}  // namespace
