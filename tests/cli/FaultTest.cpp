// Bad archives and failing output: exit 1, the exact message, and the
// archive byte for byte as it was.
#include "CliTest.h"

namespace cli {
namespace {

class Faults : public CliTest
{
protected:
    // Runs zotar and checks the failure: status 1, the message, `name`
    // unchanged.
    void ExpectFailure(const std::string& args, const std::string& name, const std::string& message,
                       const std::string& prefix = "")
    {
        std::string before = Read(name);
        bool existed = Exists(name);
        auto r = Zotar(args, prefix);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.output, message) << args;
        EXPECT_EQ(Exists(name), existed);
        EXPECT_TRUE(Read(name) == before) << "archive changed by: " << args;
    }
};

TEST_F(Faults, MissingArchive)
{
    for (const char* op : {"-d", "-u"}) {
        ExpectFailure(std::string(op) + " missing.tgz a", "missing.tgz",
                      "Error reading input: No such file or directory (2)");
        ExpectFailure(std::string(op) + "x missing.txz a", "missing.txz",
                      "Error reading input: No such file or directory (2)");
    }
    EXPECT_FALSE(Exists("missing.tgz")) << "an update created an archive";
}

TEST_F(Faults, DamagedCompressedData)
{
    MakeTree();
    const struct
    {
        const Compressor* c;
        std::string message;  // damaged data
    } cases[] = {
        {&kGzip, "Error reading input: Decompression error"},
        {&kBzip2, "Error reading input: Decompression error"},
        {&kXz, "Error reading input: XZ Decompression error 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c->label);
        std::string sw = c.c->zotarSwitch;
        MakeArchive("arc", *c.c);
        std::string whole = Read("arc");
        // Cut short: the end of the data inside the compressed stream.
        Write("cut", whole.substr(0, whole.size() / 2));
        ExpectFailure(sw + " -d cut src/a.txt", "cut", c.message);
        ExpectFailure(sw + " -u cut src/a.txt", "cut", c.message);
        Write("empty", "");
        // An empty file is no archive of any format.
        ExpectFailure(sw + " -d empty src/a.txt", "empty", "zotar: empty is empty, not a tar archive\n");
    }
}

TEST_F(Faults, CorruptOrWrongFormat)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    std::string data = Read("arc.tgz");
    // A wrong check value shows only at the end, after all the data.
    std::string badCrc = data;
    badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0xff);
    Write("crc.tgz", badCrc);
    ExpectFailure("-d crc.tgz src/a.txt", "crc.tgz", "Error reading input: Decompression error");
    // Damage in the middle may show first as nonsense in the tar stream.
    for (size_t i = data.size() / 3; i < data.size() / 3 + 64; i++)
        data[i] = static_cast<char>(data[i] ^ 0x5a);
    Write("corrupt.tgz", data);
    auto r = Zotar("-d corrupt.tgz src/a.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("Error reading input: ", 0), 0u) << r.output;
    EXPECT_TRUE(Read("corrupt.tgz") == data);
    // A switch that names another format is refused before any reading.
    ExpectFailure("-dx arc.tgz src/a.txt", "arc.tgz", "zotar: arc.tgz is a gzip archive, but -x asks for xz\n");
    ExpectFailure("-db arc.tgz src/a.txt", "arc.tgz", "zotar: arc.tgz is a gzip archive, but -b asks for bzip2\n");
    // Damage right behind a valid magic number is the decompressor's to find.
    std::string bad = Read("arc.tgz");
    bad[3] = static_cast<char>(0xff);  // reserved flag bits
    Write("flags.tgz", bad);
    ExpectFailure("-d flags.tgz src/a.txt", "flags.tgz", "Error reading input: Decompression error");
}

// An archive cut at a block boundary inside a member decompresses cleanly
// but is still a damaged archive.
TEST_F(Faults, TarStreamCutInsideAMember)
{
    MakeTree();
    Shell("tar -cf plain.tar src/a.txt src/big.txt && head -c 4096 plain.tar | gzip > cut.tgz");
    std::string before = Read("cut.tgz");
    for (const char* op : {"-d", "-u"}) {
        auto r = Zotar(std::string(op) + " cut.tgz src/a.txt");
        EXPECT_EQ(r.status, 1) << op;
        EXPECT_EQ(r.output.rfind("Error reading input: ", 0), 0u) << r.output;
        EXPECT_TRUE(Read("cut.tgz") == before);
    }
}

// The file-size limit stands in for a full disk: the write fails with the
// system's text, at the first block, in the middle, and at the final flush.
TEST_F(Faults, OutputFileTooLarge)
{
    MakeTree();
    Shell("head -c 3000000 /dev/urandom > src/random");
    MakeArchive("arc.tgz", kGzip);
    // The size of the new archive, from a run on a copy: a limit just below
    // it fails the last writes, those of the compressor's final flush.
    Shell("cp arc.tgz copy.tgz");
    ASSERT_EQ(Zotar("-d copy.tgz src/a.txt").status, 0);
    long newKiB = (std::stol(Shell("stat -c %s copy.tgz")) - 1) / 1024;
    for (long limitKiB : {0L, 1L, newKiB / 2, newKiB}) {
        SCOPED_TRACE(limitKiB);
        std::string limit = "ulimit -f " + std::to_string(limitKiB) + " &&";
        for (const char* op : {"-d", "-u"}) {
            std::string before = Read("arc.tgz");
            auto r = testutil::Run("cd " + Quote(tmp.path()) + " && bash -c " +
                         Quote("trap '' XFSZ; " + limit + " exec " + ZOTAR_BINARY + " " + op +
                               " arc.tgz src/a.txt") +
                         " 2>&1");
            EXPECT_EQ(r.status, 1) << op;
            EXPECT_EQ(r.out, "Error writing output: File too large (27)") << op;
            EXPECT_TRUE(Read("arc.tgz") == before);
        }
    }
}

TEST_F(Faults, DirectoryUnderTheTemporaryName)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    Shell("mkdir arc.tgz.tmp");
    std::string before = Read("arc.tgz");
    for (const char* op : {"-d", "-u"}) {
        auto r = Zotar(std::string(op) + " arc.tgz src/a.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output.rfind("Error writing output: ", 0), 0u) << r.output;
        EXPECT_TRUE(Read("arc.tgz") == before);
    }
}

TEST_F(Faults, UnknownSwitchRunsNothing)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    ExpectFailure("-dq arc.tgz src/a.txt", "arc.tgz", "Unknown switch value: q\n");
    EXPECT_FALSE(Exists("arc.tgz.tmp"));
}

}  // namespace
}  // namespace cli
