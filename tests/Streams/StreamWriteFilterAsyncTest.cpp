// The write filter that passes data on from a thread of its own.
#include <gtest/gtest.h>

#include "StreamTestUtil.h"
#include "StreamWriteFilterAsync.h"
#include "common/StreamWriteFilterGzip.h"

namespace streamtest {
namespace {

// Everything written arrives in order, whatever the sizes of the writes
// against the buffers, and Close leaves the stream below open.
TEST(StreamWriteFilterAsync, DeliversEverythingInOrder)
{
    const std::string data = MixedData(3 * 1024 * 1024 + 17, 7);
    const struct
    {
        int bufferSize, bufferCount, piece;
    } cases[] = {{65536, 4, 1}, {65536, 4, 4093}, {4096, 2, 65537}, {1000, 3, 999}, {1, 2, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        CRecordingWrite out;
        {
            CStreamWriteFilterAsync filter(&out, c.bufferSize, c.bufferCount);
            size_t limit = c.bufferSize == 1 ? 100000 : data.size();
            for (size_t at = 0; at < limit; at += c.piece) {
                int n = static_cast<int>(std::min<size_t>(c.piece, limit - at));
                ASSERT_TRUE(filter.Write(data.data() + at, n));
            }
            ASSERT_TRUE(filter.Close());
            EXPECT_TRUE(out.data == data.substr(0, limit));
            EXPECT_EQ(out.closes, 0);
            EXPECT_LE(out.maxPiece, c.bufferSize);
        }
    }
}

// Only Close passes on what is queued; a filter destroyed unclosed drops it
// (the thread may have written some buffers by then, never the last one).
TEST(StreamWriteFilterAsync, CloseAllClosesTheChainAndDestructorAbandons)
{
    CRecordingWrite out;
    {
        CStreamWriteFilterAsync filter(&out);
        ASSERT_TRUE(filter.Write("abc", 3));
        ASSERT_TRUE(filter.CloseAll());
        EXPECT_EQ(out.closes, 1);
        EXPECT_TRUE(filter.Close()) << "a second Close repeats the result";
    }
    EXPECT_EQ(out.data, "abc");

    CRecordingWrite later;
    {
        CStreamWriteFilterAsync filter(&later, 4, 2);
        ASSERT_TRUE(filter.Write("0123456789", 10));
    }
    EXPECT_TRUE(later.data == "0123" || later.data == "01234567") << later.data;
    EXPECT_EQ(later.closes + later.aborts, 0);
}

// A failure below is reported by a later Write or by Close with the
// record of the stream that failed, and nothing is written after it.
TEST(StreamWriteFilterAsync, ReportsTheFailureOfTheStreamBelow)
{
    for (int failAfter : {0, 1, 5}) {
        SCOPED_TRACE(failAfter);
        CRecordingWrite out;
        out.failAfterWrites = failAfter;
        CStreamWriteFilterAsync filter(&out, 16, 2);
        const std::string block(16, 'x');
        bool ok = true;
        for (int i = 0; i < 50 && ok; i++)
            ok = filter.Write(block.data(), 16);
        bool closed = filter.Close();
        EXPECT_FALSE(ok && closed);
        EXPECT_FALSE(filter.CloseAll());
        EXPECT_EQ(filter.GetWriteError().type, EStreamError::errOS);
        EXPECT_EQ(filter.GetWriteError().code, 28);
        EXPECT_STREQ(filter.GetWriteError().message.str(), "No space left on device (28)");
        EXPECT_EQ(out.data.size(), static_cast<size_t>(failAfter) * 16);
        EXPECT_EQ(out.closes, 0);
    }
}

// Over a real compressor: the gzip stream is the same as written directly.
TEST(StreamWriteFilterAsync, InFrontOfACompressor)
{
    const std::string data = MixedData(2 * 1024 * 1024, 3);
    CRecordingWrite direct, threaded;
    {
        CStreamWriteFilterGzip gzip(&direct, 6);
        ASSERT_TRUE(gzip.Write(data.data(), static_cast<int>(data.size())));
        ASSERT_TRUE(gzip.CloseAll());
    }
    {
        CStreamWriteFilterGzip gzip(&threaded, 6);
        CStreamWriteFilterAsync filter(&gzip);
        for (size_t at = 0; at < data.size(); at += 16384)
            ASSERT_TRUE(filter.Write(data.data() + at, 16384));
        ASSERT_TRUE(filter.CloseAll());
    }
    EXPECT_TRUE(direct.data == threaded.data);
    EXPECT_EQ(threaded.closes, 1);
}

}  // namespace
}  // namespace streamtest
