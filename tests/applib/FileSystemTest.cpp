// Tests of the file services the archive replacement rests on: following
// links, deleting only the file meant, locks, and adopting a descriptor.
#include "FileHandle.h"
#include "FileSystem.h"
#include "StdFile.h"

#include "common/TestUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::TempDir;
using testutil::WriteFile;

class FileSystemTest : public ::testing::Test
{
protected:
    TempDir dir;
    std::string Path(const std::string& name) { return dir / name; }
    void Link(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
    }
};

TEST_F(FileSystemTest, ResolveLinksFollowsTheLastComponentOnly)
{
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    WriteFile(Path("sub/file"), "x");
    Link("sub/file", "rel");
    Link(Path("sub/file"), "abs");
    Link("../rel", "sub/up");         // relative to sub/
    Link("sub/up", "chain");
    Link("sub", "dirlink");           // a link among the folders stays
    Link("missing", "dangling");
    Link("loop2", "loop1");
    Link("loop1", "loop2");
    const struct
    {
        std::string name;
        int result;
        std::string target;
    } cases[] = {
        {Path("sub/file"), 0, Path("sub/file")},
        {Path("rel"), 0, dir.path() + "/sub/file"},
        {Path("abs"), 0, Path("sub/file")},
        {Path("chain"), 0, dir.path() + "/sub/../sub/file"},
        {Path("dirlink/file"), 0, Path("dirlink/file")},
        {Path("dangling"), 0, dir.path() + "/missing"},
        {Path("nothing"), 0, Path("nothing")},
        {"", 0, ""},
        {Path("loop1"), ELOOP, ""},
    };
    for (const auto& c : cases) {
        Estring target;
        EXPECT_EQ(ResolveLinks(Estring(c.name.c_str()), target), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_STREQ(target.str(), c.target.c_str()) << c.name;
        }
    }
    // A bare name's target is taken from the current folder.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Estring target;
    EXPECT_EQ(ResolveLinks("chain", target), 0);
    EXPECT_STREQ(target.str(), "sub/../sub/file");
    ASSERT_EQ(chdir(here), 0);
}

TEST_F(FileSystemTest, DeleteFileIfSameSparesAReplacement)
{
    WriteFile(Path("a"), "mine");
    TFileStatus mine;
    ASSERT_EQ(GetNameStatus(Path("a").c_str(), mine), 0);
    WriteFile(Path("b"), "theirs");
    ASSERT_EQ(rename(Path("b").c_str(), Path("a").c_str()), 0);
    EXPECT_EQ(DeleteFileIfSame(Path("a").c_str(), mine), ESTALE);
    EXPECT_EQ(testutil::ReadFile(Path("a")), "theirs");
    TFileStatus theirs;
    ASSERT_EQ(GetNameStatus(Path("a").c_str(), theirs), 0);
    EXPECT_EQ(DeleteFileIfSame(Path("a").c_str(), theirs), 0);
    EXPECT_FALSE(testutil::FileExists(Path("a")));
    EXPECT_EQ(DeleteFileIfSame(Path("a").c_str(), theirs), ENOENT);
}

// Two opens of one file compete for its lock, as two zotar runs do; the
// lock ends with the descriptor, wherever it went.
TEST_F(FileSystemTest, LockIsExclusiveAndTravelsWithTheDescriptor)
{
    WriteFile(Path("arc"), "0123456789");
    CFileHandle first, second;
    ASSERT_EQ(first.OpenForReading(Path("arc").c_str()), 0);
    ASSERT_EQ(second.OpenForReading(Path("arc").c_str()), 0);
    TFileStatus a, b;
    ASSERT_EQ(first.Status(a), 0);
    ASSERT_EQ(second.Status(b), 0);
    EXPECT_TRUE(a.SameFile(b) && a.regular && a.size == 10);
    EXPECT_EQ(first.Lock(false), 0);
    EXPECT_EQ(second.Lock(false), EWOULDBLOCK);
    {
        StdFile file;
        file.attach(first.Release(), Path("arc").c_str(), StdFile::shareDenyWrite);
        EXPECT_FALSE(first.IsOpen());
        char text[4] = {};
        EXPECT_EQ(file.read(text, 3, nullptr), 0);
        EXPECT_STREQ(text, "012");
        EXPECT_EQ(second.Lock(false), EWOULDBLOCK);
    }
    EXPECT_EQ(second.Lock(false), 0);
}

TEST_F(FileSystemTest, OpenForReadingNeverWaitsForAWriter)
{
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    CFileHandle fifo;
    ASSERT_EQ(fifo.OpenForReading(Path("fifo").c_str()), 0);
    TFileStatus status;
    ASSERT_EQ(fifo.Status(status), 0);
    EXPECT_FALSE(status.regular);
    EXPECT_EQ(CFileHandle().OpenForReading(Path("none").c_str()), ENOENT);
}

}  // namespace

namespace {

// The folder that holds a path and the name in it, split at the last '/'
// only: a backslash is part of a name.
TEST(PathParts, FolderAndName)
{
    const struct
    {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"a.tgz", ".", "a.tgz"},       {"/a.tgz", "/", "a.tgz"},        {"d/a.tgz", "d", "a.tgz"},
        {"/d/e/a.tgz", "/d/e", "a.tgz"}, {"d\\e.tgz", ".", "d\\e.tgz"}, {"../a", "..", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(PathDirectory(Estring(c.path)).str(), c.folder) << c.path;
        EXPECT_STREQ(PathBaseName(Estring(c.path)).str(), c.name) << c.path;
    }
}

// A read or a change of the mode leaves the content as it was; a new
// modification time or size does not.
TEST_F(FileSystemTest, SameContentSeesWritesOnly)
{
    const std::string file = Path("f");
    WriteFile(file, "data");
    TFileStatus before, now;
    ASSERT_EQ(GetNameStatus(file.c_str(), before), 0);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    (void)testutil::ReadFile(file);
    ASSERT_EQ(GetNameStatus(file.c_str(), now), 0);
    EXPECT_TRUE(now.SameContent(before));
    struct timespec times[2] = {{0, UTIME_OMIT}, {before.modifiedSeconds - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(GetNameStatus(file.c_str(), now), 0);
    EXPECT_FALSE(now.SameContent(before)) << "modification time";
    struct timespec back[2] = {{0, UTIME_OMIT}, {before.modifiedSeconds, before.modifiedNanoseconds}};
    WriteFile(file, "longer");
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), back, 0), 0);
    ASSERT_EQ(GetNameStatus(file.c_str(), now), 0);
    EXPECT_FALSE(now.SameContent(before)) << "size";
}

}  // namespace
