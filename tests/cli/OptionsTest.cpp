// Options refused before anything is touched: unknown long options, a level
// outside the format's range, an option the operation cannot use.
#include <string>

#include "CliTest.h"

namespace cli {
namespace {

// Runs zotar on small gzip and xz archives built afresh in each test and judges it by exit status,
// exact output and what the archive holds afterwards. The refusal test compares raw bytes, so even
// a rewrite that kept the same members would fail it. The accepting tests compare listings taken
// before and after the edit, which is why each listing is read before zotar runs.
class Options : public CliTest
{
};

TEST_F(Options, RefusalsChangeNothing)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    MakeArchive("arc.txz", kXz);
    const std::string gz = Read("arc.tgz");
    const std::string xz = Read("arc.txz");
    // Two messages differ from what was typed: printf turns \t into a real tab, which the message
    // shows as a backslash and a t, and --Threads is reported as --threads.
    const struct
    {
        std::string args;
        std::string message;
    } cases[] = {
        {"-d arc.tgz src/a.txt --verbose", "zotar: unknown option --verbose (see --help)\n"},
        {"--files src/a.txt -u arc.tgz", "zotar: unknown option --files (see --help)\n"},
        {"-d arc.tgz --help=me", "zotar: unknown option --help=me (see --help)\n"},
        {"-d arc.tgz --progress=yes", "zotar: unknown option --progress=yes (see --help)\n"},
        {"-d arc.tgz \"$(printf -- '--a\\tb')\"", "zotar: unknown option --a\\tb (see --help)\n"},
        {"-d --level=10 arc.tgz src/a.txt", "zotar: Invalid level: 10\n"},
        {"-ux --level=10 arc.txz src/a.txt", "zotar: Invalid level: 10\n"},
        {"-d --level=23 arc.tgz src/a.txt", "zotar: Invalid level: 23\n"},
        {"-u --wildcards arc.tgz src/a.txt", "zotar: --wildcards works with -d only\n"},
        {"-d arc.tgz src/a.txt --level", "zotar: option --level needs a value\n"},
        {"-d arc.tgz src/a.txt --Threads", "zotar: option --threads needs a value\n"},
        {"-d arc.tgz src/a.txt --files-from", "zotar: option --files-from needs a value\n"},
        {"-d --level 10 arc.tgz src/a.txt", "zotar: Invalid level: 10\n"},
        {"-d --threads 0 arc.tgz src/a.txt", "zotar: Invalid thread count: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = Zotar(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.message);
        // Both archives are compared in each case, though a command names just one. EXPECT_TRUE
        // keeps binary data out of a failure report.
        EXPECT_TRUE(Read("arc.tgz") == gz && Read("arc.txz") == xz);
        EXPECT_FALSE(Exists("arc.tgz.tmp") || Exists("arc.txz.tmp"));
    }
}

// The highest level of each format, the known long options and a bare "--"
// are accepted.
TEST_F(Options, AcceptedOptionsRun)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    std::string listing = Listing("arc.tgz", kGzip);
    auto r = Zotar("-d --level=9 --threads=2 --keep-compressed --no-progress -- arc.tgz src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Listing("arc.tgz", kGzip), ListingWithout(listing, "src/a.txt"));
}

// Every long option that takes a value also takes it as the next argument.
TEST_F(Options, ValuesAsTheNextArgument)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    const std::string listing = Listing("arc.tgz", kGzip);
    Write("list", "src/one\n");
    Write("src/zero", "stored afresh\n");
    // Copied before the first edit, so that both spellings of the options start from the same
    // bytes.
    Shell("cp arc.tgz joined.tgz");
    auto r = Zotar("-d --level 1 --threads 2 --files-from list arc.tgz src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // src/a.txt comes from the command line and src/one from the list, so names from both sources
    // must be gone.
    EXPECT_EQ(Listing("arc.tgz", kGzip), ListingWithout(ListingWithout(listing, "src/a.txt"), "src/one"));
    r = Zotar("-d --level=1 --threads=2 --files-from=list joined.tgz src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    // Compressed bytes can differ by level where listings agree, so this also checks that --level
    // 1 took effect as --level=1 does.
    EXPECT_TRUE(Read("arc.tgz") == Read("joined.tgz")) << "not the same edit as with --level=1";
    // With --directory src, the name zero finds src/zero on disk and is stored as zero, without
    // the directory.
    r = Zotar("-u --directory src --threads 1 arc.tgz zero");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Shell("tar -xzOf arc.tgz zero"), "stored afresh\n");
}

}  // namespace
}  // namespace cli
