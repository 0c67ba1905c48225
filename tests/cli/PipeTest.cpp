// Pipe mode (ARCHIVE "-"): the archive from standard input, the edited one to
// standard output, the same content as an edit of the file; its refusals.
#include "CliTest.h"

namespace cli {
namespace {

struct PipeCase
{
    const char* label;
    const char* compress;    // plain tar on stdin, archive on stdout
    const char* decompress;  // archive on stdin, plain tar on stdout
};

const PipeCase kPipeCases[] = {
    {"gzip", "gzip -c", "gzip -dc"},   {"bzip2", "bzip2 -c", "bzip2 -dc"}, {"xz", "xz -c", "xz -dc"},
    {"zstd", "zstd -q -c", "zstd -dc"}, {"plain", "cat", "cat"},
};

class PipeFormats : public CliTest, public ::testing::WithParamInterface<PipeCase>
{
};

// A delete and an update through the pipe give the same tar data as the
// same edit of a copy of the file, in the archive's own format; the -v
// lines go to standard error, the archive alone to standard output.
TEST_P(PipeFormats, EditsLikeTheFileMode)
{
    const PipeCase& c = GetParam();
    MakeTree();
    Shell("tar -cf - src | " + std::string(c.compress) + " > arc && cp arc file");
    const std::string decode = std::string(" | ") + c.decompress + " | tar -tvf - | sed 's/  */ /g'";
    struct Edit
    {
        const char* args;
        const char* listed;
    } edits[] = {{"-d", "- src/dir/x\n"}, {"-u", "+ src/dir/x\n"}};
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.args);
        EXPECT_EQ(Zotar(std::string(e.args) + " file src/dir/x src/a.txt").status, 0);
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + ZOTAR_BINARY + " " + e.args +
                               " -v - src/dir/x src/a.txt < arc > out 2> err");
        EXPECT_EQ(r.status, 0) << Read("err");
        EXPECT_NE(Read("err").find(e.listed), std::string::npos) << Read("err");
        EXPECT_EQ(Shell(std::string(c.decompress) + " < out" + decode),
                  Shell(std::string(c.decompress) + " < file" + decode));
        EXPECT_NE(Shell(std::string(c.decompress) + " < out | tar -tf -").find("src/b513"), std::string::npos);
        Shell("cp out arc");
    }
    EXPECT_FALSE(Exists("-.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeFormats, ::testing::ValuesIn(kPipeCases),
                         [](const ::testing::TestParamInfo<PipeCase>& info) { return info.param.label; });

class PipeMode : public CliTest
{
};

// Each refusal comes with its message, exit status 1 and nothing on
// standard output.
TEST_F(PipeMode, Refusals)
{
    MakeTree();
    MakeArchive("arc", kGzip);
    Write("names", "src/a.txt\n");
    struct Case
    {
        const char* command;
        const char* message;
    } cases[] = {
        {"-d - @- < arc", "zotar: standard input cannot hold both the archive and the names\n"},
        {"-d - --files-from=- < arc", "zotar: standard input cannot hold both the archive and the names\n"},
        {"-d - src/a.txt @names @- < arc", "zotar: standard input cannot hold both the archive and the names\n"},
        {"-d --keep-compressed - src/a.txt < arc",
         "zotar: --keep-compressed needs an archive file; standard input cannot be read twice\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + ZOTAR_BINARY + " " + c.command +
                               " 2> err > out");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Read("err"), c.message);
        EXPECT_EQ(Read("out"), "");
    }
}

// With standard output on a terminal nothing is read or written.
TEST_F(PipeMode, RefusesATerminalOutput)
{
    if (!HaveTool("script"))
        GTEST_SKIP() << "script is not installed";
    MakeTree();
    MakeArchive("arc", kGzip);
    std::string out = Shell("script -qec " + Quote(std::string(ZOTAR_BINARY) + " -d - src/a.txt < arc; echo status $?") +
                            " /dev/null");
    EXPECT_NE(out.find("zotar: standard output is a terminal; the archive would be written to it"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("status 1"), std::string::npos) << out;
}

// A truncated archive fails mid-stream: the read error, then the warning
// that standard output holds no whole archive.
TEST_F(PipeMode, TruncatedInputSaysTheOutputIsIncomplete)
{
    MakeTree();
    MakeArchive("arc", kGzip);
    Shell("head -c 3000 arc > cut");
    auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + ZOTAR_BINARY + " -d - src/a.txt < cut 2> err > out");
    EXPECT_EQ(r.status, 1);
    std::string err = Read("err");
    EXPECT_EQ(err.find("Error reading input: "), 0u) << err;
    const std::string last = "zotar: the output on standard output is incomplete\n";
    ASSERT_GE(err.size(), last.size());
    EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
}

// A file called "-" is still an archive file when named "./-".
TEST_F(PipeMode, AFileNamedDashIsReachedAsDotSlashDash)
{
    MakeTree();
    MakeArchive("-", kGzip);
    EXPECT_EQ(Zotar("-d ./- src/a.txt").status, 0);
    EXPECT_EQ(Listing("./-", kGzip).find("src/a.txt"), std::string::npos);
}

}  // namespace
}  // namespace cli
