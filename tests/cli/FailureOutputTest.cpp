// What a failed edit leaves: never a compressed stream that passes for a
// whole one (no trailer, end marker or index after the failure), and after
// running out of memory the message, exit status 1 and no temporary file.
#include "CliTest.h"

#include "FaultHelpers.h"

namespace cli {
namespace {

struct TFailureFormat
{
    const char* label;
    const char* compress;  // plain tar on stdin, archive on stdout
    const char* tool;      // its -t tests a file
    const char* options;   // zotar's options for the edit
};

// The first four also in pipe mode, which --keep-compressed refuses.
const TFailureFormat kFailureFormats[] = {
    {"gzip", "gzip -c", "gzip", ""},
    {"bzip2", "bzip2 -c", "bzip2", ""},
    {"xz", "xz -T2 --block-size=262144 -c", "xz", ""},
    {"zstd", "zstd -q -c", "zstd", ""},
    {"gzip_keep", "gzip -c", "gzip", "--keep-compressed"},
    {"bzip2_keep", "bzip2 -c", "bzip2", "--keep-compressed"},
    {"xz_keep", "xz -T2 --block-size=262144 -c", "xz", "--keep-compressed"},
};
const int kPipeFormats = 4;

class FailureOutput : public CliTest, public ::testing::WithParamInterface<TFailureFormat>
{
protected:
    // An archive whose compressed form is larger than the file buffer, so
    // that with gzip and bzip2 a failed pass has already written part of it
    // (the xz and zstd writers may still hold all of it: nothing at all is
    // no whole stream either).
    void SetUp() override
    {
        MakeTree();
        Write("src/noise", TestRandom(5).Bytes(3 << 20));
        Shell("tar -cf - src | " + std::string(GetParam().compress) + " > arc");
        before = Read("arc");
        Write("new.txt", "new\n");
    }

    // A tar that has taken the names, may run a command, and fails.
    std::string FailingTar(const std::string& command)
    {
        Shell("mkdir -p fakebin && printf '#!/bin/sh\\ncat >/dev/null\\n" + command +
              "\\nexit 2\\n' > fakebin/tar && chmod +x fakebin/tar");
        return "PATH=" + Path("fakebin") + ":$PATH ";
    }

    // The format's own test of a file: 0 when it takes it for a whole stream.
    int ToolTest(const std::string& name)
    {
        return testutil::Run("cd " + Quote(tmp.path()) + " && " + GetParam().tool + " -t " + name + " 2>/dev/null")
            .status;
    }

    int RunZotar(const std::string& prefix, const std::string& args)
    {
        return testutil::Run("cd " + Quote(tmp.path()) + " && " + prefix + ZOTAR_BINARY + " " + GetParam().options +
                             " " + args + " 2>err")
            .status;
    }

    std::string before;
};

class PipeFailureOutput : public FailureOutput
{
};

class FileFailureOutput : public FailureOutput
{
};

std::string FormatLabel(const ::testing::TestParamInfo<TFailureFormat>& info) { return info.param.label; }

// The two ways a pipe-mode pass fails, mid-input and after it: what is on
// standard output is cut short, and the format's test says so.
TEST_P(PipeFailureOutput, LeavesAStreamThatFailsItsTest)
{
    Shell("head -c " + std::to_string(before.size() * 3 / 4) + " arc > cut");
    struct Case
    {
        const char* what;
        std::string prefix;
        const char* args;
    } cases[] = {
        {"truncated input", "", "-d - src/a.txt < cut > out"},
        {"failing tar", FailingTar(":"), "-u - new.txt < arc > out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunZotar(c.prefix, c.args), 1);
        EXPECT_NE(Read("err").find("zotar: the output on standard output is incomplete\n"), std::string::npos)
            << Read("err");
        EXPECT_NE(ToolTest("out"), 0) << Read("out").size() << " bytes pass for a whole archive";
    }
}

// In file mode the temporary file is caught by a hard link that tar makes
// before it fails: the stream in it was never finished either.
TEST_P(FileFailureOutput, LeavesAStreamThatFailsItsTest)
{
    std::string prefix = FailingTar("ln arc.tmp kept");
    EXPECT_EQ(RunZotar(prefix, "-u arc new.txt"), 1);
    EXPECT_NE(Read("err").find("tar failed with exit status 2"), std::string::npos) << Read("err");
    EXPECT_TRUE(Read("arc") == before);
    EXPECT_FALSE(Exists("arc.tmp"));
    ASSERT_TRUE(Exists("kept"));
    EXPECT_NE(ToolTest("kept"), 0) << Read("kept").size() << " bytes pass for a whole archive";
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeFailureOutput, ::testing::ValuesIn(kFailureFormats, kFailureFormats + kPipeFormats),
                         FormatLabel);
INSTANTIATE_TEST_SUITE_P(Formats, FileFailureOutput, ::testing::ValuesIn(kFailureFormats), FormatLabel);

class OutOfMemory : public CliTest
{
};

// Blocks that decode to 32 MiB each, decoded on eight workers at once, do
// not fit in 200 MiB of address space: a worker's buffer cannot grow.
TEST_F(OutOfMemory, ReportedAndTheArchiveIsUnchanged)
{
#ifdef ZOTAR_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    Shell("truncate -s 128M zeros && tar -cf - zeros | xz -0 -T2 --block-size=32MiB > arc.txz && rm zeros");
    Write("new.txt", "new\n");
    const std::string before = Read("arc.txz");
    auto r = Zotar("-u --keep-compressed --threads=8 arc.txz new.txt", "ulimit -v 204800 &&");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "zotar: out of memory\n");
    EXPECT_TRUE(Read("arc.txz") == before);
    EXPECT_FALSE(Exists("arc.txz.tmp"));
}

}  // namespace
}  // namespace cli
