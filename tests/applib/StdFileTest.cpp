// Tests of StdFile: buffering in both directions, lines, positions, end of
// file and error codes, and the private new-file mode.
#include "StdFile.h"

#include "common/TestUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// GoogleTest builds a new fixture object for each test, so each one works in its own temporary
// directory and may reuse file names.
class StdFileTest : public ::testing::Test
{
protected:
    TempDir dir;
    std::string Path(const char* name) { return dir / name; }

    // Overwrites bytes of a file behind the back of a StdFile.
    void Patch(const std::string& path, long long at, const std::string& bytes)
    {
        // Opened without O_TRUNC, so only the patched bytes change and the rest of the file stays.
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // Asks the file system by name, so bytes still waiting in a StdFile buffer are not counted.
    // Gives -1 if the file cannot be examined.
    static long long SizeOnDisk(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    // Makes n capital letters in which each run of 26 is the one before shifted by one letter:
    // position 0 holds A, position 26 holds B. The sequence repeats only after 676 bytes, so data
    // misplaced by a smaller distance shows up in a comparison.
    static std::string Pattern(size_t n)
    {
        std::string s(n, 0);
        for (size_t i = 0; i < n; i++)
            s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
        return s;
    }
};

TEST_F(StdFileTest, MissingFileGivesErrno)
{
    // The constructor has no return value, so the result of opening is read from lastError.
    StdFile f(Path("missing").c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
    EXPECT_EQ(f.lastError, ENOENT);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.fd(), -1);
}

TEST_F(StdFileTest, ReadEndOfFileCodes)
{
    WriteFile(Path("ten"), "0123456789");
    StdFile f(Path("ten").c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
    ASSERT_EQ(f.lastError, 0);
    char buf[100];
    // No valid count, so the check below proves that read stored one.
    int got = -5;
    // Asking for 100 bytes of a file of ten is a success with a short count. Only a read that
    // finds nothing at all returns -1.
    EXPECT_EQ(f.read(buf, 100, &got), 0);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(f.getptr(), 10);
    EXPECT_EQ(f.read(buf, 100, &got), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(f.read(buf, 1, &got), -1);  // the end stays until a positioning
    EXPECT_EQ(f.getptr(), 10);
    // Positioning lifts the end of file state: from position 8 the next read delivers the last two
    // bytes.
    EXPECT_EQ(f.setptr(8), 0);
    EXPECT_EQ(f.read(buf, 100, &got), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "89");
    EXPECT_EQ(f.read(buf, 0, &got), 0);    // a short read is no end of file yet
    EXPECT_EQ(f.read(buf, 100, &got), -1);
}

TEST_F(StdFileTest, ReadAcrossManyBuffers)
{
    // Three full buffers and a remainder, so the refill is tested both with full loads and with a
    // partial last one.
    std::string data = Pattern(3 * StdFile::bufferSize + 123);
    WriteFile(Path("big"), data);
    StdFile f(Path("big").c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
    std::string back;
    char buf[1000];
    int got = 0;
    // The short last read still returns 0 and is appended; the call after it returns -1. An error
    // would end the loop as well, which is why lastError is checked for -1 afterwards.
    while (f.read(buf, static_cast<int>(sizeof buf), &got) == 0)
        back.append(buf, static_cast<size_t>(got));
    EXPECT_EQ(f.lastError, -1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(f.size(), static_cast<long long>(data.size()));
}

// One input for gets: each entry of lines is expected from one successful call with the given max,
// and the call after the last must report end of file.
struct GetsCase
{
    std::string content;
    int max;
    std::vector<std::string> lines;  // then -1
};

TEST_F(StdFileTest, GetsSplitsLines)
{
    // A max of 4 leaves room for three characters and the terminating zero, so "abcdef" comes in
    // two pieces. A zero byte ends a line just as a line feed does; that row gives its length
    // because the literal would otherwise stop at the zero. Carriage returns before the line feed
    // are dropped, even two of them.
    const GetsCase cases[] = {
        {"a\r\nb", 100, {"a", "b"}},
        {std::string("x\0y\n", 4), 100, {"x", "y"}},
        {"abcdef\n", 4, {"abc", "def", ""}},  // the line feed is met in a third call
        {"\n\nz\r\r\n", 100, {"", "", "z"}},
        {"", 100, {}},
    };
    for (const auto& t : cases) {
        WriteFile(Path("lines"), t.content);
        StdFile f(Path("lines").c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
        char line[100];
        for (const auto& expected : t.lines) {
            ASSERT_EQ(f.gets(line, t.max), 0) << expected;
            EXPECT_EQ(std::string(line), expected);
        }
        // At the end of file gets also empties the line, so a caller does not see the previous
        // text again.
        EXPECT_EQ(f.gets(line, t.max), -1);
        EXPECT_STREQ(line, "");
    }
}

TEST_F(StdFileTest, WriteIsBufferedInFullBlocks)
{
    // Two and a half buffers, so that a part is left over after the full blocks are written.
    const int size = 2 * StdFile::bufferSize + StdFile::bufferSize / 2;
    std::string data = Pattern(size);
    std::string path = Path("out");
    StdFile f(path.c_str(), StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate, StdFile::shareDenyWrite);
    ASSERT_EQ(f.lastError, 0);
    ASSERT_EQ(f.write(data.data(), 100), 0);
    EXPECT_EQ(f.size(), 0);  // nothing has reached the file yet
    ASSERT_EQ(f.write(data.data() + 100, size - 100), 0);
    // The 100 bytes written earlier count towards the first block. Two full blocks are on disk,
    // and the last half buffer waits until close.
    EXPECT_EQ(SizeOnDisk(path), 2 * StdFile::bufferSize);
    // Unlike size, the position includes the bytes still in the buffer.
    EXPECT_EQ(f.getptr(), size);
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(ReadFile(path), data);
}

TEST_F(StdFileTest, SwitchingDirectionKeepsTheLogicalPosition)
{
    std::string path = Path("rw");
    WriteFile(path, Pattern(6000));
    std::string expected = Pattern(6000);
    {
        StdFile f(path.c_str(), StdFile::modeRead | StdFile::modeWrite | StdFile::modeAppend, StdFile::shareDenyWrite);
        // Append mode keeps the old content but starts at its end, so the position must be set to
        // the beginning first.
        ASSERT_EQ(f.setptr(0), 0);
        char buf[8];
        ASSERT_EQ(f.read(buf, 3, nullptr), 0);  // the descriptor is now a buffer ahead
        ASSERT_EQ(f.write("ab", 2), 0);
        expected.replace(3, 2, "ab");
        // The two written bytes took positions 3 and 4, so reading resumes at 5 and ends at 7.
        ASSERT_EQ(f.read(buf, 2, nullptr), 0);
        EXPECT_EQ(std::string(buf, 2), expected.substr(5, 2));
        EXPECT_EQ(f.getptr(), 7);
        // seek counts from the logical position, not from where the descriptor stands: 7 + 4993 =
        // 5000.
        ASSERT_EQ(f.seek(4993), 0);
        EXPECT_EQ(f.getptr(), 5000);
        ASSERT_EQ(f.write("XYZ", 3), 0);
        expected.replace(5000, 3, "XYZ");
        ASSERT_EQ(f.seek(-6), 0);  // back over the waiting bytes: they are written first
        // The position is 5003 - 6 = 4997, so the read covers three old bytes followed by XYZ. It
        // would show stale data if the waiting bytes had not reached the file.
        ASSERT_EQ(f.read(buf, 6, nullptr), 0);
        EXPECT_EQ(std::string(buf, 6), expected.substr(4997, 6));
        EXPECT_EQ(f.close(), 0);
    }
    // Comparing the whole file also catches a write that landed at a wrong offset.
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(StdFileTest, PositioningInsideTheBufferNeedsNoSystemCall)
{
    std::string path = Path("big");
    const int beyond = StdFile::bufferSize + 1000;  // outside the first buffer load
    std::string data = Pattern(beyond + 1000);
    WriteFile(path, data);
    StdFile f(path.c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
    char buf[100];
    ASSERT_EQ(f.read(buf, 100, nullptr), 0);
    // Both patches are made after the first buffer load. Their characters never occur in Pattern,
    // so what is read tells plainly whether it came from the buffer or from the file.
    Patch(path, 50, "##########");
    Patch(path, beyond, "**********");
    ASSERT_EQ(f.setptr(50), 0);
    ASSERT_EQ(f.read(buf, 10, nullptr), 0);
    EXPECT_EQ(std::string(buf, 10), data.substr(50, 10));  // served from the old buffer
    ASSERT_EQ(f.setptr(beyond), 0);
    ASSERT_EQ(f.read(buf, 10, nullptr), 0);
    EXPECT_EQ(std::string(buf, 10), "**********");  // outside it: read afresh
}

TEST_F(StdFileTest, RewindTrustsTheBufferOnlyWhenOthersMayNotWrite)
{
    std::string path = Path("shared");
    WriteFile(path, "original text");
    for (int share : {StdFile::shareDenyWrite, StdFile::shareDenyReadWrite, StdFile::shareDenyNone, StdFile::shareDenyRead}) {
        // Restores the text that the previous round patched.
        WriteFile(path, "original text");
        StdFile f(path.c_str(), StdFile::modeRead, share);
        char buf[8];
        ASSERT_EQ(f.read(buf, 8, nullptr), 0);
        Patch(path, 0, "CHANGED!");
        ASSERT_EQ(f.rewind(), 0);
        ASSERT_EQ(f.read(buf, 8, nullptr), 0);
        // These two modes let others write, so rewind must drop the buffer and the read sees the
        // patch. The other two deny writing, and the old buffer is served although the file did
        // change.
        bool fresh = share == StdFile::shareDenyNone || share == StdFile::shareDenyRead;
        EXPECT_EQ(std::string(buf, 8), fresh ? "CHANGED!" : "original") << share;
    }
}

TEST_F(StdFileTest, CreateTruncatesAndAppendKeeps)
{
    std::string path = Path("old");
    WriteFile(path, "12345");
    {
        StdFile f(path.c_str(), StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate | StdFile::modeAppend,
                  StdFile::shareDenyWrite);
        ASSERT_EQ(f.lastError, 0);
        // With modeAppend, modeCreate does not truncate: the five old bytes stay and writing
        // starts behind them.
        EXPECT_EQ(f.getptr(), 5);
        // Only buffered here; the destructor at the end of the block writes it out.
        f.write("67", 2);
    }
    EXPECT_EQ(ReadFile(path), "1234567");
    {
        StdFile f(path.c_str(), StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate, StdFile::shareDenyWrite);
        ASSERT_EQ(f.lastError, 0);
        // Without modeAppend the file is already empty after opening, before anything is written.
        EXPECT_EQ(f.size(), 0);
    }
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(StdFileTest, DescriptorsAreClosedOnExecUnlessInherited)
{
    WriteFile(Path("f"), "x");
    StdFile plain(Path("f").c_str(), StdFile::modeRead, StdFile::shareDenyWrite);
    StdFile inherited(Path("f").c_str(), StdFile::modeRead | StdFile::modeInherit, StdFile::shareDenyWrite);
    // Close-on-exec is the default, so programs started later do not receive the descriptor;
    // modeInherit has to ask for it.
    EXPECT_TRUE(fcntl(plain.fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(inherited.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(StdFileTest, ModeNewMakesAPrivateFileAndRefusesExistingNames)
{
    std::string path = Path("archive.tmp");
    {
        // modeNew is enough by itself to allow writing, as the write below shows.
        StdFile f(path.c_str(), StdFile::modeNew, StdFile::shareDenyWrite);
        ASSERT_EQ(f.lastError, 0);
        EXPECT_EQ(f.write("data", 4), 0);
    }
    EXPECT_EQ(ReadFile(path), "data");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner has access. An ordinary creation mode of 0666 under a umask of 022 would give
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The name is taken now, so opening must fail and leave the content alone, even with the other
    // modes added.
    StdFile again(path.c_str(), StdFile::modeRead | StdFile::modeWrite | StdFile::modeNew, StdFile::shareDenyWrite);
    EXPECT_EQ(again.lastError, EEXIST);
    EXPECT_EQ(ReadFile(path), "data");

    std::string victim = Path("victim");
    std::string link = Path("link.tmp");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);  // dangling: a new file would appear at victim
    StdFile viaLink(link.c_str(), StdFile::modeWrite | StdFile::modeNew, StdFile::shareDenyWrite);
    EXPECT_NE(viaLink.lastError, 0);
    EXPECT_FALSE(viaLink.isOpen());
    EXPECT_FALSE(testutil::FileExists(victim));
}

TEST_F(StdFileTest, FailedWritesAreReportedAndKeptAsTheResult)
{
    // On Linux /dev/full accepts being opened but answers writes with ENOSPC, which gives a full
    // disk on demand.
    StdFile f("/dev/full", StdFile::modeWrite, StdFile::shareDenyWrite);
    ASSERT_EQ(f.lastError, 0);
    EXPECT_EQ(f.write("abc", 3), 0);  // only buffered
    EXPECT_EQ(f.flush(), ENOSPC);
    EXPECT_EQ(f.write("d", 1), ENOSPC);  // refused while the error stands
    EXPECT_EQ(f.getptr(), 3);           // the unwritten bytes are still counted
    char c;
    EXPECT_EQ(f.read(&c, 1, nullptr), ENOSPC);  // and not dropped by a switch to reading
    // Still 3: the refused "d" was never added, and the three bytes that could not be written were
    // not dropped.
    EXPECT_EQ(f.getptr(), 3);
    // close reports the standing error, so a caller that checks only this result still learns of
    // the loss. The file is closed all the same.
    EXPECT_EQ(f.close(), ENOSPC);
    EXPECT_FALSE(f.isOpen());
}

TEST_F(StdFileTest, ClosedFile)
{
    StdFile f;
    // Closing a file that was never opened is no error.
    EXPECT_EQ(f.close(), 0);
    // An old error is planted to show that flush clears it. EBADF comes only as the return value,
    // and lastError is 0 afterwards.
    f.lastError = 7;
    EXPECT_EQ(f.flush(), EBADF);
    EXPECT_EQ(f.lastError, 0);
    char c;
    EXPECT_EQ(f.read(&c, 1, nullptr), EBADF);
    EXPECT_EQ(f.write("x", 1), EBADF);
    EXPECT_EQ(f.setptr(0), EBADF);
    EXPECT_EQ(f.size(), -1);
}

TEST_F(StdFileTest, OffsetsAreSixtyFourBit)
{
    std::string path = Path("sparse");
    // 5 GiB is 5368709120; cut to 32 bits it would become 1073741824, and the positions and sizes
    // below would not match.
    const long long far = 5LL * 1024 * 1024 * 1024;  // beyond any 32-bit offset
    {
        StdFile f(path.c_str(), StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate, StdFile::shareDenyWrite);
        ASSERT_EQ(f.setptr(far), 0);
        ASSERT_EQ(f.write("Z", 1), 0);
        EXPECT_EQ(f.getptr(), far + 1);
        // The byte must leave the buffer first, because size reports the file itself.
        ASSERT_EQ(f.flush(), 0);
        EXPECT_EQ(f.size(), far + 1);
        ASSERT_EQ(f.setptr(far), 0);
        char c = 0;
        ASSERT_EQ(f.read(&c, 1, nullptr), 0);
        EXPECT_EQ(c, 'Z');
    }
    EXPECT_EQ(SizeOnDisk(path), far + 1);
}

TEST_F(StdFileTest, OpenOnAnOpenFileClosesItFirst)
{
    WriteFile(Path("a"), "first");
    WriteFile(Path("b"), "second");
    StdFile f(Path("out").c_str(), StdFile::modeWrite | StdFile::modeCreate, StdFile::shareDenyWrite);
    // Too little to fill a buffer, so it stays in memory until the open below closes the first
    // file.
    f.write("pending", 7);
    ASSERT_EQ(f.open(Path("b").c_str(), StdFile::modeRead, StdFile::shareDenyWrite), 0);
    EXPECT_EQ(ReadFile(Path("out")), "pending");  // flushed by the implied close
    char line[20];
    // The last line has no line feed, yet gets returns it as a success.
    ASSERT_EQ(f.gets(line, 20), 0);
    EXPECT_STREQ(line, "second");
}

TEST_F(StdFileTest, SyncWritesThrough)
{
    std::string path = Path("synced");
    StdFile f(path.c_str(), StdFile::modeWrite | StdFile::modeCreate, StdFile::shareDenyWrite);
    f.write("abc", 3);
    EXPECT_EQ(f.sync(), 0);
    // The file is still open here, so it was sync and not closing that brought the bytes to the
    // file.
    EXPECT_EQ(ReadFile(path), "abc");
}

// A duplicate of a descriptor reads what the original would, from where it
// stands, and closing it leaves the original open.
TEST_F(StdFileTest, OpenDuplicateReadsAPipeAndLeavesTheOriginalOpen)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The 17 bytes are two texts of eight and a line feed, and they fit in the pipe without a
    // reader. The write end is closed next, so a read that asks for more meets the end of file
    // instead of waiting.
    ASSERT_EQ(::write(ends[1], "line one\nline two", 17), 17);
    ::close(ends[1]);
    {
        StdFile f;
        ASSERT_EQ(f.openDuplicate(ends[0], StdFile::modeRead, StdFile::shareDenyWrite), 0);
        EXPECT_NE(f.fd(), ends[0]);
        EXPECT_TRUE(fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
        char line[64];
        EXPECT_EQ(f.gets(line, sizeof line), 0);
        EXPECT_STREQ(line, "line one");
    }
    // For an open descriptor fcntl returns its flags, and masking FD_CLOEXEC leaves 0. For a
    // closed one it returns -1, which stays nonzero under the mask.
    EXPECT_EQ(fcntl(ends[0], F_GETFD) & ~FD_CLOEXEC, 0) << "the original was closed";
    ::close(ends[0]);

    StdFile closed;
    // The number now belongs to no open descriptor, so duplicating it fails and the object stays
    // closed.
    EXPECT_EQ(closed.openDuplicate(ends[0], StdFile::modeRead, StdFile::shareDenyWrite), EBADF);
    EXPECT_FALSE(closed.isOpen());
}

}  // namespace
