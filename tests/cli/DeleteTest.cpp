// zotar -d end to end: real archives from GNU tar and the real compressors.
#include <sys/stat.h>

#include "CliTest.h"

namespace cli {
namespace {

// The compressor is held by pointer, so the object it names must outlive the parameter table.
struct FormatCase
{
    const Compressor* compressor;
    const char* format;
};

class DeleteFormats : public CliTest, public ::testing::WithParamInterface<FormatCase>
{
};

// Deleting a file, a directory and a case-variant name each leaves exactly
// the other members, unchanged, in an archive GNU tar lists and extracts.
TEST_P(DeleteFormats, DropsNamedMembersAndKeepsTheRest)
{
    const Compressor& c = *GetParam().compressor;
    if (!HaveTool(c.tool))
        GTEST_SKIP() << c.tool << " is not installed";
    MakeTree();
    MakeArchive("orig", c, GetParam().format);
    // Taken once from the untouched archive; the loop then narrows its own copy step by step
    // instead of listing the source again.
    std::string before = Listing("orig", c);

    const std::string names[] = {"src/a.txt", "src/dir", "SRC/OTHER/readme", "src/" + std::string(60, 'l')};
    std::string expected = before;
    // All the deletes work on this one copy, each on the result of the one before, so an error in
    // an early pass also shows in the later listings.
    Shell("cp orig arc");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto r = Zotar(std::string(c.zotarSwitch) + " -d arc " + Quote(name));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        expected = ListingWithout(expected, name);
        EXPECT_EQ(Listing("arc", c), expected);
        EXPECT_FALSE(Exists("arc.tmp"));
    }
    // Guards the loop itself: if none of the names were in the tree, every listing would match
    // without a single member having been deleted.
    EXPECT_NE(expected, before);
    // Everything kept extracts with its content and metadata intact.
    Shell("mkdir out && " + std::string(c.decompress) + " arc | tar -xf - -C out");
    Shell("cmp src/b513 out/src/b513 && cmp src/big.txt out/src/big.txt && test ! -e out/src/dir");
    Shell("test \"$(stat -c %a out/src/zero)\" = \"$(stat -c %a src/zero)\" && test -L out/src/link");
}

const FormatCase kFormatCases[] = {
    {&kGzip, "gnu"},  {&kGzip, "posix"},   {&kGzip, "ustar"},      {&kBzip2, "gnu"},
    {&kXz, "posix"},  {&kPigz, "gnu"},     {&kPbzip2, "posix"},    {&kXzThreads, "gnu"},
};

INSTANTIATE_TEST_SUITE_P(Archives, DeleteFormats, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             std::string n = std::string(info.param.compressor->label) + "_" + info.param.format;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names. The cast matters because isalnum is undefined for
                             // a negative char.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

class Delete : public CliTest
{
};

TEST_F(Delete, NamesFromListFiles)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    std::string before = Listing("arc.tgz", kGzip);
    // The first name ends in CR LF and the second differs in case from the member, so both match
    // only if the CR is stripped and case is ignored.
    Write("list1", "src/a.txt\r\nsrc/DIR/sub\n");
    Write("list2", "src/b511\n");
    // One list is given as @list1 before the switch, the other through --files-from after the
    // archive; names from both must take effect in the same run.
    auto r = Zotar("@list1 -d arc.tgz --files-from=list2");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string expected = ListingWithout(ListingWithout(ListingWithout(before, "src/a.txt"), "src/dir/sub"), "src/b511");
    EXPECT_EQ(Listing("arc.tgz", kGzip), expected);
}

// A delete that removes nothing leaves the archive as it is, bytes and
// time, whatever the format and path; names not found are still reported.
TEST_F(Delete, NoMatchLeavesTheArchiveUntouched)
{
    MakeTree();
    const Compressor* formats[] = {&kGzip, &kBzip2, &kXz, &kGzipKeep, &kXzKeep};
    for (const Compressor* c : formats) {
        SCOPED_TRACE(c->label);
        // The old date makes a rewrite visible: st_mtim is compared in whole seconds, so a fresh
        // archive rewritten within the same second would pass.
        Shell("tar -cf - src | " + std::string(c->compress) + " -1 > arc && touch -d '2001-02-03 04:05:06' arc");
        std::string before = Read("arc");
        struct stat old;
        ASSERT_EQ(stat(Path("arc").c_str(), &old), 0);
        for (const char* names : {"nothing/here", ""}) {
            auto r = Zotar(std::string(c->zotarSwitch) + " -d arc " + names);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(*names ? "zotar: nothing/here: not found in archive\n" : "", r.output);
            struct stat now;
            ASSERT_EQ(stat(Path("arc").c_str(), &now), 0);
            // Compared inside EXPECT_TRUE so that a failure does not print two binary archives.
            EXPECT_TRUE(Read("arc") == before);
            EXPECT_EQ(old.st_mtim.tv_sec, now.st_mtim.tv_sec);
            // A new file renamed over the archive has another inode, even if its bytes and time
            // were copied exactly.
            EXPECT_EQ(old.st_ino, now.st_ino) << "the archive was replaced";
            EXPECT_FALSE(Exists("arc.tmp"));
        }
    }
}

TEST_F(Delete, KeepsPermissionBits)
{
    MakeTree();
    for (mode_t mode : {0600, 0644, 0640}) {
        // Built anew for each mode, since the previous pass has already removed src/a.txt.
        MakeArchive("arc.tgz", kGzip);
        chmod(Path("arc.tgz").c_str(), mode);
        auto r = Zotar("-d arc.tgz src/a.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Mode(Path("arc.tgz")), mode);
    }
}

TEST_F(Delete, NoOperationLeavesTheArchiveAlone)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    std::string before = Read("arc.tgz");
    auto r = Zotar("arc.tgz src/a.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "zotar: nothing to do: give -d or -u (see --help)\n");
    EXPECT_TRUE(Read("arc.tgz") == before);
    EXPECT_FALSE(Exists("arc.tgz.tmp"));
}

// A leftover temporary file is replaced; one planted as a link never
// redirects the new archive onto the file it points at.
TEST_F(Delete, TemporaryNameAlreadyTaken)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    Write("arc.tgz.tmp", "left over from an earlier run");
    auto r = Zotar("-d arc.tgz src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Exists("arc.tgz.tmp"));

    Write("victim", "precious");
    // The link target is relative and resolves beside the archive, so writing through the link
    // would overwrite victim.
    Shell("ln -s victim arc.tgz.tmp");
    // Names a member still present: src/a.txt is already gone, and a delete that matches nothing
    // leaves the archive alone, so it would not put the link to the test.
    r = Zotar("-d arc.tgz src/b511");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Read("victim"), "precious");
    EXPECT_EQ(Listing("arc.tgz", kGzip).find("src/b511"), std::string::npos);
}

}  // namespace
}  // namespace cli
