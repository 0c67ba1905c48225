// CStreamFilterChildProcess in its four uses: source, read filter, write
// filter and pump; errors of the attached streams; how the child ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ChildTestSupport.h"
#include "StreamFilterChildProcess.h"
#include "common/TestUtil.h"

using childtest::CMemoryRead;
using childtest::CMemoryWrite;
using childtest::Shell;
using childtest::Text;

namespace {

std::string ReadAll(CStreamFilterChildProcess& filter)
{
    std::string all;
    char buffer[4096];
    int n = sizeof buffer;
    while (filter.Read(buffer, n)) {
        all.append(buffer, static_cast<size_t>(n));
        n = sizeof buffer;
    }
    EXPECT_EQ(0, n);
    return all;
}

std::string Numbers(int last)
{
    std::string s;
    for (int i = 1; i <= last; ++i)
        s += std::to_string(i) + "\n";
    return s;
}

void ExpectSameError(const EStreamError& expected, const EStreamError& actual)
{
    EXPECT_EQ(expected.type, actual.type);
    EXPECT_EQ(expected.code, actual.code);
    EXPECT_EQ(Text(expected.message), Text(actual.message));
}

// --- source: the update operation's use

TEST(ChildFilterTest, SourceDeliversTheChildsOutput)
{
    CStreamFilterChildProcess filter("seq 1 200000");
    ASSERT_TRUE(filter.Ok());
    EXPECT_EQ(Numbers(200000), ReadAll(filter));
    EXPECT_FALSE(filter.GetReadError().Failed());
    EXPECT_EQ(0, filter.WaitChild());
    EXPECT_TRUE(filter.ChildExitedNormally());
}

TEST(ChildFilterTest, SourceWhoseChildWritesNothingEndsAtOnce)
{
    CStreamFilterChildProcess filter("true");
    ASSERT_TRUE(filter.Ok());
    char buffer[4096];
    int n = sizeof buffer;
    EXPECT_FALSE(filter.Read(buffer, n));
    EXPECT_EQ(0, n);
    EXPECT_FALSE(filter.GetReadError().Failed());
    EXPECT_EQ(0, filter.WaitChild());
}

TEST(ChildFilterTest, CommandThatCannotBeStartedReadsAsEmptyAndSaysWhy)
{
    CStreamFilterChildProcess filter("zotar-no-such-program -f - -c x");
    EXPECT_FALSE(filter.Ok());
    EXPECT_EQ(ENOENT, filter.StartError());
    EXPECT_EQ("No such file or directory (2)", Text(filter.StartErrorMessage()));
    char buffer[16];
    int n = sizeof buffer;
    EXPECT_FALSE(filter.Read(buffer, n));
    EXPECT_FALSE(filter.GetReadError().Failed());
    EXPECT_FALSE(filter.Write("x", 1));
    ExpectSameError(EStreamError(EStreamError::errStream, 0, "Error writing to child process"),
                    filter.GetWriteError());
    EXPECT_EQ(-1, filter.WaitChild());
    EXPECT_FALSE(filter.ChildExitedNormally());
    EXPECT_EQ(0, filter.ChildSignal());
}

TEST(ChildFilterTest, DestroyingAFilterWithoutThreadsWaitsForTheChild)
{
    testutil::TempDir dir;
    std::string mark = dir / "mark";
    {
        // The child reads its input to the end first: destruction must
        // close it, then wait.
        CStreamFilterChildProcess filter(Shell("cat >/dev/null; sleep 0.1; echo done >" + testutil::Quote(mark)));
        ASSERT_TRUE(filter.Ok());
    }
    EXPECT_EQ("done\n", testutil::ReadFile(mark));
}

// --- how the child ended does not decide Close, but can be asked

TEST(ChildFilterTest, CloseSucceedsWhateverTheChildsEndAndExposesIt)
{
    struct
    {
        const char* script;
        int status;
        bool normal;
        int signal;
    } cases[] = {
        {"cat; exit 5", 5, true, 0},
        {"cat; kill -TERM $$", -1, false, SIGTERM},
        {"cat", 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        CStreamFilterChildProcess filter(Shell(c.script));
        CMemoryWrite out;
        filter.SetOutput(&out);
        EXPECT_TRUE(filter.Write("abc", 3));
        EXPECT_TRUE(filter.Close());
        EXPECT_EQ("abc", out.data);
        EXPECT_EQ(c.status, filter.ChildExitStatus());
        EXPECT_EQ(c.normal, filter.ChildExitedNormally());
        EXPECT_EQ(c.signal, filter.ChildSignal());
        EXPECT_EQ(c.status, filter.WaitChild());
        EXPECT_TRUE(filter.Close());  // the destructor's second Close agrees
    }
}

// --- write filter and pump

TEST(ChildFilterTest, WriteFilterDeliversEverythingBeforeItClosesTheOutput)
{
    std::string data = childtest::RandomBytes(1 << 20, 1);
    CStreamFilterChildProcess filter("cat");
    CMemoryWrite out;
    size_t sizeAtClose = 0;
    bool childEndedAtClose = false;
    out.onClose = [&] {
        sizeAtClose = out.data.size();
        childEndedAtClose = filter.ChildExitedNormally();
    };
    filter.SetOutput(&out);
    // Pieces of odd sizes, from 1 byte to several pipe buffers.
    size_t at = 0;
    for (int piece = 1; at < data.size(); piece = piece * 3 % 100003 + 1) {
        int n = static_cast<int>(std::min(data.size() - at, static_cast<size_t>(piece)));
        ASSERT_TRUE(filter.Write(data.data() + at, n));
        at += static_cast<size_t>(n);
    }
    EXPECT_TRUE(filter.CloseAll());
    EXPECT_EQ(1, out.closeCount);
    EXPECT_EQ(data.size(), sizeAtClose);
    EXPECT_TRUE(childEndedAtClose);
    EXPECT_TRUE(data == out.data);
    EXPECT_FALSE(filter.GetWriteError().Failed());
}

TEST(ChildFilterTest, PumpCopiesSeveralMegabytesBothWays)
{
    std::string data = childtest::RandomBytes(6 << 20, 2);
    CStreamFilterChildProcess filter("cat");
    CMemoryRead in(data, -1, 1000);
    CMemoryWrite out;
    filter.SetInput(&in);
    filter.SetOutput(&out);
    EXPECT_TRUE(filter.CloseAll());
    EXPECT_EQ(1, out.closeCount);
    EXPECT_EQ(data.size(), out.data.size());
    EXPECT_TRUE(data == out.data);
    EXPECT_EQ(0, filter.ChildExitStatus());
}

TEST(ChildFilterTest, FailingOutputFailsCloseWhileTheChildIsDrained)
{
    // The child writes far more than a pipe holds: it can end only when the
    // output thread keeps reading after out has failed.
    CStreamFilterChildProcess filter("seq 1 300000");
    CMemoryWrite out(10000);
    filter.SetOutput(&out);
    EXPECT_FALSE(filter.CloseAll());
    ExpectSameError(out.GetWriteError(), filter.GetWriteError());
    EXPECT_EQ(0, out.closeCount);
    EXPECT_EQ(Numbers(300000).substr(0, 10000), out.data);
    EXPECT_EQ(0, out.writesAfterFailure);
    EXPECT_EQ(0, filter.ChildExitStatus());
    EXPECT_FALSE(filter.Close());  // again, with the same record
    ExpectSameError(out.GetWriteError(), filter.GetWriteError());
}

TEST(ChildFilterTest, FailingInputFailsClose)
{
    std::string data = childtest::RandomBytes(300000, 3);
    CStreamFilterChildProcess filter("cat");
    CMemoryRead in(data, 123457);
    CMemoryWrite out;
    filter.SetInput(&in);
    filter.SetOutput(&out);
    EXPECT_FALSE(filter.Close());
    ExpectSameError(in.GetReadError(), filter.GetWriteError());
    EXPECT_TRUE(data.substr(0, 123457) == out.data);
}

TEST(ChildFilterTest, WhenBothCopyThreadsFailTheInputErrorIsReported)
{
    // Either thread may end first.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CStreamFilterChildProcess filter("cat");
        CMemoryRead in(childtest::RandomBytes(200000, 4), 5000 * (round % 4));
        CMemoryWrite out(3000 * (round % 5));
        filter.SetInput(&in);
        filter.SetOutput(&out);
        EXPECT_FALSE(filter.Close());
        ExpectSameError(in.GetReadError(), filter.GetWriteError());
    }
}

TEST(ChildFilterTest, InputErrorWinsEvenWhenTheOutputThreadFailedFirst)
{
    // The child closes its output at once; the output thread fails on its
    // first Write and ends, and only then does in fail.
    CStreamFilterChildProcess filter(Shell("echo hello; exec >&-; cat >/dev/null"));
    CMemoryWrite out(0);
    CMemoryRead in(childtest::RandomBytes(10000, 8), 5000);
    in.beforeFailure = [&out] {
        while (!out.failed)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    filter.SetOutput(&out);
    filter.SetInput(&in);
    EXPECT_FALSE(filter.Close());
    ExpectSameError(in.GetReadError(), filter.GetWriteError());
}

// --- read filter

TEST(ChildFilterTest, ReadFilterEndsWhenItsInputEnds)
{
    // cat ends its output only when its input is closed: the input thread
    // must do that when in ends, since the owner waits in Read.
    std::string data = childtest::RandomBytes(1 << 20, 5);
    CStreamFilterChildProcess filter("cat");
    CMemoryRead in(data);
    filter.SetInput(&in);
    EXPECT_TRUE(data == ReadAll(filter));
    EXPECT_FALSE(filter.GetReadError().Failed());
    EXPECT_TRUE(filter.Close());
    EXPECT_EQ(0, filter.ChildExitStatus());
}

TEST(ChildFilterTest, ReadFilterReportsItsInputsFailureAtTheEnd)
{
    std::string data = childtest::RandomBytes(100000, 6);
    CStreamFilterChildProcess filter("cat");
    CMemoryRead in(data, 54321);
    filter.SetInput(&in);
    EXPECT_TRUE(data.substr(0, 54321) == ReadAll(filter));
    ExpectSameError(in.GetReadError(), filter.GetReadError());
    EXPECT_FALSE(filter.Close());
    ExpectSameError(in.GetReadError(), filter.GetWriteError());
}

TEST(ChildFilterTest, ReadFilterWhoseChildStopsReadingEarly)
{
    // The child takes only the first bytes; the input is still read to its
    // end and the filter closes normally.
    CStreamFilterChildProcess filter("head -c 10");
    CMemoryRead in(childtest::RandomBytes(500000, 7));
    filter.SetInput(&in);
    EXPECT_EQ(10u, ReadAll(filter).size());
    EXPECT_FALSE(filter.GetReadError().Failed());
    EXPECT_TRUE(filter.Close());
    int n = 1;
    char c;
    EXPECT_FALSE(in.Read(&c, n));  // in was drained
}

TEST(ChildFilterTest, ChildThatStopsReadingFailsWhenTheWholeInputIsRequired)
{
    // head takes 10 bytes and ends; the rest of in cannot reach it.
    CStreamFilterChildProcess filter("head -c 10");
    filter.RequireWholeInput();
    CMemoryRead in(childtest::RandomBytes(500000, 9));
    filter.SetInput(&in);
    EXPECT_EQ(10u, ReadAll(filter).size());
    const EStreamError refused(EStreamError::errStream, 0, "Error writing to child process");
    ExpectSameError(refused, filter.GetReadError());
    EXPECT_FALSE(filter.Close());
    ExpectSameError(refused, filter.GetWriteError());
    EXPECT_EQ(0, filter.ChildExitStatus());

    // A child that takes everything is no failure.
    CStreamFilterChildProcess whole("wc -c");
    whole.RequireWholeInput();
    CMemoryRead all(childtest::RandomBytes(500000, 10));
    whole.SetInput(&all);
    EXPECT_EQ("500000\n", ReadAll(whole));
    EXPECT_FALSE(whole.GetReadError().Failed());
    EXPECT_TRUE(whole.Close());
}

TEST(ChildFilterTest, ChildRunsInTheGivenDirectory)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "here", "found\n");
    CStreamFilterChildProcess filter("cat here", Estring(dir.path().c_str()));
    ASSERT_TRUE(filter.Ok());
    EXPECT_EQ("found\n", ReadAll(filter));
    EXPECT_EQ(0, filter.WaitChild());
    CStreamFilterChildProcess missing("cat here", Estring((dir / "missing").c_str()));
    EXPECT_FALSE(missing.Ok());
    EXPECT_EQ("No such file or directory (2)", Text(missing.StartErrorMessage()));
}

}  // namespace
