// --help, --version and the man page.
#include <sstream>
#include <zlib.h>

#include "CliTest.h"

namespace cli {
namespace {

class Help : public CliTest
{
};

TEST_F(Help, UsageTextRunsNoOperation)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    std::string before = Read("arc.tgz");
    std::string first;
    for (const char* args : {"--help", "-d arc.tgz src/a.txt --help", "--HELP -d arc.tgz src"}) {
        SCOPED_TRACE(args);
        auto r = Zotar(args);
        EXPECT_EQ(r.status, 0);
        if (first.empty())
            first = r.output;
        EXPECT_EQ(r.output, first);
        EXPECT_TRUE(Read("arc.tgz") == before);
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
    }
    std::istringstream lines(first);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        count++;
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_LE(count, 40);
    for (const char* fact : {"-d", "-u", "-b", "-x", "@LIST", "--files-from=LIST", "tar -f - -c", "ARCHIVE.tmp",
                             "parent directory", "case", "Exit status", "-C DIR", "--directory=DIR", "standard input",
                             "-v", "--threads=N", "--memory=SIZE", "--level=N", "--keep-compressed", "--progress", "--no-progress",
                             "zstd", "first bytes", "inside itself"})
        EXPECT_NE(first.find(fact), std::string::npos) << fact;
}

TEST_F(Help, VersionNamesTheLibraries)
{
    auto r = Zotar("--version -d missing.tgz");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind("zotar " ZOTAR_VERSION "\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(std::string("zlib ") + zlibVersion()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libbz2 "), std::string::npos);
    EXPECT_NE(r.output.find("liblzma "), std::string::npos);
    EXPECT_FALSE(Exists("missing.tgz.tmp"));
}

// Unknown long options are refused (see OptionsTest); no arguments and a
// bare "--" do nothing, silently.
TEST_F(Help, NoArgumentsAndBareDoubleDashStaySilent)
{
    for (const char* args : {"", "--", "-- --"}) {
        auto r = Zotar(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.output, "") << args;
    }
    for (const char* args : {"--verbose", "--help=me --helpful --", "--=x --version=2"}) {
        auto r = Zotar(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.output.rfind("zotar: unknown option --", 0), 0u) << r.output;
    }
}

TEST_F(Help, ManPageRendersWithoutWarnings)
{
    if (!HaveTool("groff"))
        GTEST_SKIP() << "groff is not installed";
    auto r = testutil::Run(std::string("groff -ww -man -z ") + ZOTAR_SOURCE_DIR + "/zotar.1 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = testutil::Run(std::string("groff -man -Tascii -P-cbou ") + ZOTAR_SOURCE_DIR + "/zotar.1 2>/dev/null");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO",
                                "SAFETY"})
        EXPECT_NE(r.out.find(section), std::string::npos) << section;
}

}  // namespace
}  // namespace cli
