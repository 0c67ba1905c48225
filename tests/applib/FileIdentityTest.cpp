// File identities: links seen as tar sees them, a directory's ancestry, and
// whether a directory can be entered.
#include "FileIdentity.h"

#include "common/TestUtil.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A lookup error marks the test failed but does not stop it: the ASSERT macros return without a
// value, so they cannot be used in a function that returns one.
TFileIdentity Identity(const std::string& path)
{
    TFileIdentity id;
    EXPECT_EQ(GetTargetIdentity(path.c_str(), id), 0) << path;
    return id;
}

bool Contains(const std::vector<TFileIdentity>& ids, const TFileIdentity& id)
{
    for (const TFileIdentity& each : ids) {
        if (each == id)
            return true;
    }
    return false;
}

// A link in the last component is the link itself, unless the path ends in
// '/'; links further up are followed; spellings of one file agree.
TEST(FileIdentity, LinksAsTarSeesThem)
{
    testutil::TempDir dir;
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
    testutil::WriteFile(dir / "real/file", "x");
    ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
    const TFileIdentity real = Identity(dir / "real");
    // The row for link/file is neither a link nor the same as real: the link on the way is
    // followed, and what is identified is the regular file inside the directory.
    const struct
    {
        std::string path;
        bool isLink;
        bool sameAsReal;
    } cases[] = {
        {dir / "real", false, true},
        {dir / "real/../real/.", false, true},
        {dir / "link", true, false},
        {dir / "link/", false, true},
        {dir / "link/.", false, true},
        {dir / "link/file", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TFileIdentity id;
        // Starts as the opposite of the expected value, so a call that left isLink untouched would
        // fail the comparison below.
        bool isLink = !c.isLink;
        ASSERT_EQ(GetFileIdentity(c.path.c_str(), id, isLink), 0);
        EXPECT_EQ(isLink, c.isLink);
        EXPECT_EQ(id == real, c.sameAsReal);
    }
    EXPECT_TRUE(Identity(dir / "link/file") == Identity(dir / "real/file"));
    TFileIdentity id;
    bool isLink;
    EXPECT_EQ(GetFileIdentity((dir / "missing").c_str(), id, isLink), ENOENT);
    // real/file exists but is no directory, so looking below it gives ENOTDIR and not ENOENT.
    EXPECT_EQ(GetTargetIdentity((dir / "real/file/x").c_str(), id), ENOTDIR);
}

TEST(FileIdentity, AncestryRunsFromTheDirectoryToTheRoot)
{
    testutil::TempDir dir;
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "a/b").c_str(), 0700), 0);
    ASSERT_EQ(symlink("a/b", (dir / "toB").c_str()), 0);
    std::vector<TFileIdentity> ancestry;
    ASSERT_EQ(GetDirectoryAncestry((dir / "toB/.").c_str(), ancestry), 0);
    // Stops the test before the fixed indexes are used. The least possible chain has four entries:
    // a/b, a, the temporary directory and the root.
    ASSERT_GE(ancestry.size(), 4u);
    EXPECT_TRUE(ancestry[0] == Identity(dir / "a/b"));
    EXPECT_TRUE(ancestry[1] == Identity(dir / "a"));
    EXPECT_TRUE(ancestry[2] == Identity(dir.path()));
    EXPECT_TRUE(ancestry.back() == Identity("/"));
    EXPECT_TRUE(Contains(ancestry, Identity(dir / "toB/..")));  // ".." of the link's target: a
    // An existing directory that does not lie on the way up from a/b, so the list must hold
    // ancestors only.
    EXPECT_FALSE(Contains(ancestry, Identity("/proc")));
    // The vector still holds the entries of the first call. A size of exactly 1 shows that they
    // are replaced, not added to, and that the walk stops at the root, whose parent is itself.
    EXPECT_EQ(GetDirectoryAncestry("/", ancestry), 0);
    ASSERT_EQ(ancestry.size(), 1u);
    EXPECT_EQ(GetDirectoryAncestry((dir / "missing").c_str(), ancestry), ENOENT);
}

TEST(FileIdentity, CheckWorkingDirectory)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "file", "x");
    EXPECT_EQ(CheckWorkingDirectory(dir.path().c_str()), 0);
    EXPECT_EQ(CheckWorkingDirectory("/"), 0);
    EXPECT_EQ(CheckWorkingDirectory((dir / "missing").c_str()), ENOENT);
    EXPECT_EQ(CheckWorkingDirectory((dir / "file").c_str()), ENOTDIR);
    EXPECT_EQ(CheckWorkingDirectory((dir / "file/x").c_str()), ENOTDIR);
    // Root passes the search permission check on directories, so EACCES can only be expected for
    // other users.
    if (geteuid() != 0) {
        // Mode 0600 lets the owner read and write the directory but lacks the execute bit, and
        // that is the bit needed to enter it.
        ASSERT_EQ(mkdir((dir / "locked").c_str(), 0600), 0);
        EXPECT_EQ(CheckWorkingDirectory((dir / "locked").c_str()), EACCES);
    }
}

}  // namespace
