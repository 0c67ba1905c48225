// --help, --version and the man page.
#include <sstream>
#include <zlib.h>
#include <zstd.h>

#include "CliTest.h"

namespace cli {
namespace {

// Runs zotar where it should edit nothing (help, version, no operation given) and checks the man
// page source. The command tests compare exit status and output, then look for a changed archive
// or a leftover temporary file to show that no edit ran. The man page tests read zotar.1 from
// ZOTAR_SOURCE_DIR, through groff and line by line, without starting zotar.
class Help : public CliTest
{
};

TEST_F(Help, UsageTextRunsNoOperation)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    std::string before = Read("arc.tgz");
    std::string first;
    // Two of these also name a real edit, so help has to win whether it stands before or after the
    // operation, and in capitals too.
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
        // getline drops the line feed, so 79 counts the text alone.
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_LE(count, 40);
    // The text is searched with its line feeds in it, so a phrase such as "standard input" must
    // not be wrapped across two lines of the help.
    for (const char* fact : {"-d", "-u", "-b", "-x", "@LIST", "--files-from=LIST", "tar -f - -c", "ARCHIVE.tmp",
                             "parent directory", "case", "Exit status", "-C DIR", "--directory=DIR", "standard input",
                             "-v", "--threads=N", "--memory=SIZE", "--level=N", "--keep-compressed", "--progress", "--no-progress",
                             "zstd", "first bytes", "inside itself"})
        EXPECT_NE(first.find(fact), std::string::npos) << fact;
}

TEST_F(Help, VersionNamesTheLibraries)
{
    // An edit of this absent archive would end with status 1, so status 0 shows that -d was not
    // carried out.
    auto r = Zotar("--version -d missing.tgz");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind("zotar " ZOTAR_VERSION "\n", 0), 0u) << r.output;
    // zlibVersion() reports the library this test runs with, so the check needs zotar to use the
    // same one; the same goes for libzstd below.
    EXPECT_NE(r.output.find(std::string("zlib ") + zlibVersion()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libbz2 "), std::string::npos);
    EXPECT_NE(r.output.find("liblzma "), std::string::npos);
    EXPECT_NE(r.output.find(std::string("libzstd ") + ZSTD_versionString()), std::string::npos) << r.output;
    EXPECT_FALSE(Exists("missing.tgz.tmp"));
}

// Unknown long options are refused (see OptionsTest); without -d or -u
// nothing is done, and one line says what is missing.
TEST_F(Help, NoOperationSaysSoAndExitsZero)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    const std::string before = Read("arc.tgz");
    for (const char* args : {"", "--", "-- --", "arc.tgz src/a.txt", "-v --keep-compressed arc.tgz", "-"}) {
        // With standard input at end of file, a run that did read it could not wait for a
        // terminal.
        auto r = Zotar(args, "</dev/null");
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.output, "zotar: nothing to do: give -d or -u (see --help)\n") << args;
        EXPECT_TRUE(Read("arc.tgz") == before);
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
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
    // The -P options turn off grotty's colour escapes and overstriking, which would otherwise
    // split up the bold headings searched for below.
    r = testutil::Run(std::string("groff -man -Tascii -P-cbou ") + ZOTAR_SOURCE_DIR + "/zotar.1 2>/dev/null");
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO",
                                "SAFETY"})
        EXPECT_NE(r.out.find(section), std::string::npos) << section;
}

// An indented example (.RS ... .RE) ends its paragraph: the text after it
// starts a new one, or groff runs it into the example's last line.
TEST_F(Help, ManPageExamplesStandApart)
{
    std::istringstream page(testutil::ReadFile(std::string(ZOTAR_SOURCE_DIR) + "/zotar.1"));
    std::string line;
    int number = 0;
    bool afterExample = false;
    while (std::getline(page, line)) {
        number++;
        // The flag still describes the previous line here, so it must be tested before it is
        // updated; a page that ends in .RE passes.
        if (afterExample) {
            EXPECT_TRUE(line.rfind(".PP", 0) == 0 || line.rfind(".SH", 0) == 0 || line.rfind(".TP", 0) == 0)
                << "zotar.1:" << number << " follows an example without a paragraph break: " << line;
        }
        afterExample = line.rfind(".RE", 0) == 0;
    }
}

}  // namespace
}  // namespace cli
