// CStreamReadFile and CStreamWriteFile over real files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "OSErrorMessage.h"
#include "StreamReadFile.h"
#include "StreamWriteFile.h"
#include "common/TestUtil.h"

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The message must be the text GetOSErrorMsg gives for the code, so a record with the right code
// and another text fails too.
void ExpectOSError(const EStreamError& e, int code)
{
    EXPECT_EQ(e.type, EStreamError::errOS);
    EXPECT_EQ(e.code, code);
    EXPECT_STREQ(e.message.str(), GetOSErrorMsg(code).str());
}

TEST(StreamReadFile, DeliversWhatThereIsThenEnds)
{
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    CStreamReadFile in(Estring((dir / "f").c_str()));
    char buf[100];
    int n = 0;
    // A request for zero bytes succeeds with n at 0 and does not signal the end.
    EXPECT_TRUE(in.Read(buf, n));
    EXPECT_EQ(n, 0);
    n = 100;
    ASSERT_TRUE(in.Read(buf, n));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "0123456789");
    // n is both the request and the result, so it is set again before each call.
    n = 100;
    EXPECT_FALSE(in.Read(buf, n));
    EXPECT_EQ(in.GetReadError().type, EStreamError::errNone);
    EXPECT_EQ(in.Size(), 10);
    EXPECT_EQ(in.Position(), 10);
}

TEST(StreamReadFile, MissingFileFailsAtConstructionAndAtRead)
{
    TempDir dir;
    CStreamReadFile in(Estring((dir / "missing").c_str()));
    ExpectOSError(in.GetReadError(), ENOENT);
    EXPECT_STREQ(in.GetReadError().message.str(), "No such file or directory (2)");
    in.GetReadError() = EStreamError();  // so that Read must record it afresh
    char buf[10];
    int n = 10;
    EXPECT_FALSE(in.Read(buf, n));
    ExpectOSError(in.GetReadError(), ENOENT);
}

TEST(StreamReadFile, SkipSeeksAnywhereInOneMove)
{
    TempDir dir;
    // 5LL << 30 is 5368709120, above 2^32 = 4294967296, so a distance cut to 32 bits would land
    // elsewhere.
    const long long far = 5LL << 30;  // beyond any 32-bit distance
    {
        std::ofstream f(dir / "sparse", std::ios::binary);
        f << "head";
    }
    std::filesystem::resize_file(dir / "sparse", far);
    {
        // Opening with in as well as out keeps the content; out alone would truncate the file and
        // lose "head".
        std::ofstream f(dir / "sparse", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(far);
        f << "MARK";
    }
    CStreamReadFile in(Estring((dir / "sparse").c_str()));
    char buf[4];
    ASSERT_TRUE(in.ReadBlock(buf, 2));
    ASSERT_TRUE(in.Skip(far - 2));
    EXPECT_EQ(in.Position(), far);
    ASSERT_TRUE(in.ReadBlock(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "MARK");
    // The position is far + 4 after "MARK", so going back far + 2 leads to offset 2, in the middle
    // of "head".
    ASSERT_TRUE(in.Skip(-(far + 2)));  // back to "ad"
    ASSERT_TRUE(in.ReadBlock(buf, 2));
    EXPECT_EQ(std::string(buf, 2), "ad");
    // From offset 4 this aims at -96, which is refused with EINVAL.
    EXPECT_FALSE(in.Skip(-100));  // before the start of the file
    ExpectOSError(in.GetReadError(), EINVAL);
}

TEST(StreamReadFile, UsesAHandedInFileAndClosesItOnlyWhenAsked)
{
    TempDir dir;
    WriteFile(dir / "f", "abcdef");
    StdFile file((dir / "f").c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
    ASSERT_EQ(file.lastError, 0);
    {
        CStreamReadFile in(file);
        char buf[3];
        ASSERT_TRUE(in.ReadBlock(buf, 3));
        EXPECT_EQ(std::string(buf, 3), "abc");
    }
    EXPECT_TRUE(file.isOpen());  // the stream's destructor left it alone
    CStreamReadFile in(file);
    // The first stream has already read from this file, so the second one rewinds to get "abcdef"
    // from the start.
    ASSERT_TRUE(in.Rewind());
    char buf[6];
    ASSERT_TRUE(in.ReadBlock(buf, 6));
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    // An explicit Close does close the handed-in file, in contrast to the destructor.
    EXPECT_TRUE(in.Close());
    EXPECT_FALSE(file.isOpen());
}

TEST(StreamReadFile, SizeAndPositionOfAnUnopenedFileRecordNothing)
{
    StdFile file;
    CStreamReadFile in(file);
    (void)in.Size();
    (void)in.Position();
    EXPECT_EQ(in.GetReadError().type, EStreamError::errNone);
}

TEST(StreamWriteFile, AppendKeepsTheContentOtherwiseItIsReplaced)
{
    struct Case
    {
        bool append;
        const char* expected;
    };
    for (const Case& c : {Case{false, "new"}, Case{true, "oldnew"}}) {
        // A fresh directory each round, so that the second case also begins with "old".
        TempDir dir;
        WriteFile(dir / "f", "old");
        CStreamWriteFile out(Estring((dir / "f").c_str()), c.append);
        ASSERT_TRUE(out.Write("new", 3));
        ASSERT_TRUE(out.CloseAll());
        EXPECT_EQ(ReadFile(dir / "f"), c.expected) << "append " << c.append;
    }
}

TEST(StreamWriteFile, FileThatCannotBeCreatedFailsAtWrite)
{
    TempDir dir;
    CStreamWriteFile out(Estring((dir / "no-such-dir/f").c_str()), false);
    // Construction leaves no error here, unlike CStreamReadFile; the failed open shows at the
    // first Write.
    EXPECT_EQ(out.GetWriteError().type, EStreamError::errNone);
    EXPECT_FALSE(out.Write("x", 1));
    ExpectOSError(out.GetWriteError(), ENOENT);
    EXPECT_TRUE(out.Close());  // nothing was opened, so nothing to close
}

TEST(StreamWriteFile, ModeBitsArePassedToTheOpen)
{
    TempDir dir;
    const int fresh = StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate | StdFile::modeNew;
    {
        CStreamWriteFile out(Estring((dir / "t").c_str()), fresh);
        ASSERT_TRUE(out.Write("data", 4));
        ASSERT_TRUE(out.Close());
    }
    EXPECT_EQ(ReadFile(dir / "t"), "data");
    // The mask drops special bits such as set-user-ID, and the rest must be exactly 0600, with
    // nothing for group or others.
    EXPECT_EQ(std::filesystem::status(dir / "t").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    CStreamWriteFile again(Estring((dir / "t").c_str()), fresh);  // a new file only
    EXPECT_FALSE(again.Write("x", 1));
    ExpectOSError(again.GetWriteError(), EEXIST);
    EXPECT_EQ(ReadFile(dir / "t"), "data");
}

TEST(StreamWriteFile, FlushAndSyncPutTheDataInTheFileAndKeepItOpen)
{
    TempDir dir;
    CStreamWriteFile out(Estring((dir / "f").c_str()), false);
    ASSERT_TRUE(out.Write("one", 3));
    EXPECT_EQ(ReadFile(dir / "f"), "");  // still in the buffer
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(ReadFile(dir / "f"), "one");
    ASSERT_TRUE(out.Write("two", 3));
    // Sync has to pass on the buffered "two" itself, as no Flush comes before it.
    ASSERT_TRUE(out.Sync());
    EXPECT_EQ(ReadFile(dir / "f"), "onetwo");
    ASSERT_TRUE(out.Close());
    EXPECT_FALSE(out.Sync());  // nothing open any more
    ExpectOSError(out.GetWriteError(), EBADF);
}

// Written bytes are handed to the disk every few MiB while writing goes
// on; a pipe, which cannot take that hint, gets the same bytes as a file.
TEST(StreamWriteFile, DataWrittenBehindReachAFileAndAPipeWhole)
{
    // Three full steps and a tail of 12345 bytes, so the hint comes due more than once and data is
    // left over after the last step.
    std::string data(static_cast<size_t>(3 * CStreamWriteFile::writeBehindStep + 12345), '\0');
    // Each byte is bits 24 to 31 of the product: 0x00, 0x9E, 0x3C for i = 0, 1, 2. Neighbours
    // differ, so a lost or shifted piece shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 2654435761u >> 24);
    auto writeAll = [&data](CStreamWriteFile& out) {
        for (size_t at = 0; at < data.size();) {
            // An odd piece size keeps the writes from lining up with buffers or steps; the last
            // piece is what is left.
            int n = static_cast<int>(std::min<size_t>(data.size() - at, 1000003));
            if (!out.Write(data.data() + at, n))
                return false;
            at += static_cast<size_t>(n);
        }
        return out.Close();
    };
    TempDir dir;
    CStreamWriteFile file(Estring((dir / "f").c_str()), false);
    ASSERT_TRUE(writeAll(file));
    EXPECT_TRUE(ReadFile(dir / "f") == data);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::string drained;
    // The data is far larger than a pipe holds by default, so without a reader running at the same
    // time the writing would block for good.
    std::thread reader([&drained, fd = ends[0]] {
        char buffer[65536];
        ssize_t n;
        // At the end of the data, read returns 0 only when no write end is open any more; until
        // then it waits.
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            drained.append(buffer, static_cast<size_t>(n));
    });
    {
        CStreamWriteFile out(ends[1]);
        // Left open, this end would keep the reader waiting after the stream has closed its copy,
        // and join would never return.
        close(ends[1]);  // the stream writes to its own copy
        EXPECT_TRUE(writeAll(out));
    }
    // The reader appends to drained until it ends, so the comparison has to come after join.
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(drained == data);
}

TEST(StreamWriteFile, DestructorWritesWhatIsBuffered)
{
    TempDir dir;
    {
        CStreamWriteFile out(Estring((dir / "f").c_str()), false);
        ASSERT_TRUE(out.Write("kept", 4));
    }
    EXPECT_EQ(ReadFile(dir / "f"), "kept");
}

}  // namespace

namespace {

// What was flushed stays; what waits in the buffer never reaches the file,
// and nothing more is written.
TEST(StreamWriteFile, AbortDropsWhatIsBuffered)
{
    TempDir dir;
    CStreamWriteFile out(Estring((dir / "f").c_str()), false);
    ASSERT_TRUE(out.Write("kept", 4));
    // Without this Flush "kept" would still be in the buffer and be dropped too.
    ASSERT_TRUE(out.Flush());
    ASSERT_TRUE(out.Write("dropped", 7));
    out.Abort();
    EXPECT_EQ(ReadFile(dir / "f"), "kept");
    EXPECT_FALSE(out.Write("x", 1));
    // Close reports failure after Abort, so the caller cannot take the cut file for a complete
    // one.
    EXPECT_FALSE(out.Close());
    EXPECT_STREQ(out.GetWriteError().message.str(), "Stream abandoned");
    EXPECT_EQ(ReadFile(dir / "f"), "kept");
}

}  // namespace
