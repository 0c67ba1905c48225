// The archive's compression read from its first bytes: every format without
// a switch, a disagreeing switch and non-archives refused before anything
// is created.
#include "CliTest.h"

namespace cli {
namespace {

struct DetectCase
{
    const char* label;
    const char* compress;    // shell filter: plain tar on stdin, archive on stdout
    const char* decompress;  // archive on stdin, plain tar on stdout
    const char* tool;
};

const DetectCase kDetectCases[] = {
    {"gzip", "gzip -c", "gzip -dc", "gzip"},
    {"pigz", "pigz -p 2 -c", "gzip -dc", "pigz"},
    {"bzip2", "bzip2 -c", "bzip2 -dc", "bzip2"},
    {"pbzip2", "pbzip2 -p2 -b1 -c", "bzip2 -dc", "pbzip2"},
    {"lbzip2", "lbzip2 -c", "bzip2 -dc", "lbzip2"},
    {"xz", "xz -c", "xz -dc", "xz"},
    {"pixz", "pixz", "xz -dc", "pixz"},
    {"plain", "cat", "cat", "cat"},
};

class DetectFormats : public CliTest, public ::testing::WithParamInterface<DetectCase>
{
};

// Without -b or -x each format is read and written back in the same format,
// for a delete and for an update.
TEST_P(DetectFormats, DeleteAndUpdateWithoutASwitch)
{
    const DetectCase& c = GetParam();
    if (!HaveTool(c.tool))
        GTEST_SKIP() << c.tool << " is not installed";
    MakeTree();
    Shell("tar -cf - src | " + std::string(c.compress) + " > arc");
    std::string magic = Shell("head -c 3 arc | od -An -tx1");  // bzip2's level digit may change

    auto r = Zotar("-d arc src/dir");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Shell("head -c 3 arc | od -An -tx1"), magic);  // still the same format
    std::string names = Shell(std::string(c.decompress) + " < arc | tar -tf -");
    EXPECT_EQ(names.find("src/dir"), std::string::npos);
    EXPECT_NE(names.find("src/a.txt"), std::string::npos);

    Write("src/a.txt", "changed\n");
    r = Zotar("-u arc src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Shell(std::string(c.decompress) + " < arc | tar -xOf - src/a.txt"), "changed\n");
    EXPECT_FALSE(Exists("arc.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Tools, DetectFormats, ::testing::ValuesIn(kDetectCases),
                         [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.label); });

class DetectRefusals : public CliTest
{
protected:
    // zotar refuses with exactly `message`, leaving arc as it was and no
    // arc.tmp behind.
    void ExpectRefused(const std::string& args, const std::string& message)
    {
        std::string before = Exists("arc") ? Read("arc") : "";
        auto r = Zotar(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.output, message) << args;
        EXPECT_EQ(Exists("arc") ? Read("arc") : "", before);
        EXPECT_FALSE(Exists("arc.tmp")) << args;
    }
};

TEST_F(DetectRefusals, SwitchThatDisagreesWithTheFile)
{
    MakeTree();
    const struct {
        const char* compress;
        const char* args;
        const char* message;
    } cases[] = {
        {"gzip -c", "-x -d arc src/a.txt", "zotar: arc is a gzip archive, but -x asks for xz\n"},
        {"gzip -c", "-b -u arc src/a.txt", "zotar: arc is a gzip archive, but -b asks for bzip2\n"},
        {"xz -c", "-db arc src/a.txt", "zotar: arc is an xz archive, but -b asks for bzip2\n"},
        {"bzip2 -c", "-dx arc src/a.txt", "zotar: arc is a bzip2 archive, but -x asks for xz\n"},
        {"cat", "-dx arc src/a.txt", "zotar: arc is a plain tar archive, but -x asks for xz\n"},
    };
    for (const auto& c : cases) {
        Shell(std::string("tar -cf - src | ") + c.compress + " > arc");
        ExpectRefused(c.args, c.message);
    }
    // The switch that agrees changes nothing.
    Shell("tar -cf - src | xz -c > arc");
    EXPECT_EQ(Zotar("-x -d arc src/a.txt").status, 0);
}

TEST_F(DetectRefusals, DataThatIsNoArchive)
{
    const std::string notTar = "zotar: arc is not a tar archive (gzip, bzip2, xz, zstd or plain)\n";
    Write("arc", "");
    ExpectRefused("-d arc x", "zotar: arc is empty, not a tar archive\n");
    Write("arc", "just a line of text\n");
    ExpectRefused("-d arc x", notTar);
    Shell("head -c 4096 /dev/urandom | tr '\\037\\102\\375\\050\\120-\\137' 'aaaaa' > arc");
    ExpectRefused("-u arc x", notTar);
    // A PNG signature and header, then a block of zeros: no tar header.
    Shell("printf '\\211PNG\\r\\n\\032\\n' > arc && head -c 600 /dev/zero >> arc");
    ExpectRefused("-d arc x", notTar);
    // 512 bytes that look like a header but whose checksum does not hold.
    Shell("tar -cf arc --files-from=/dev/null --owner=0 src 2>/dev/null; printf 'X' | dd of=arc bs=1 seek=0 conv=notrunc 2>/dev/null");
    ExpectRefused("-d arc x", notTar);
}

}  // namespace
}  // namespace cli
