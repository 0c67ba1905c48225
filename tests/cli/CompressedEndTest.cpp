// The end of the compressed data, end to end, for every format and every
// way of reading it (file, --keep-compressed, pipe): an update checks the
// old data to its end before tar runs, and bytes after the last stream are
// padding, a warning behind a complete archive, or an error.
#include "CliTest.h"

namespace cli {
namespace {

struct TEndFormat
{
    const char* label;
    const char* compress;    // standard input to standard output
    const char* decompress;  // the same
    const char* test;        // the format tool's integrity test of a file
};

const TEndFormat kFormats[] = {
    {"gzip", "gzip -1 -c", "gzip -dc", "gzip -t"},
    {"bzip2", "bzip2 -c", "bzip2 -dc", "bzip2 -t"},
    {"xz", "xz -c", "xz -dc", "xz -t"},
    {"xz_blocks", "xz -T2 --block-size=64KiB -c", "xz -dc", "xz -t"},
    {"zstd", "zstd -q -c", "zstd -q -dc", "zstd -q -t"},
};

void PrintTo(const TEndFormat& format, std::ostream* os) { *os << format.label; }

enum EPath { pathFile, pathKeep, pathPipe };
const EPath kPaths[] = {pathFile, pathKeep, pathPipe};
const char* const kPathNames[] = {"file", "--keep-compressed", "pipe"};

class CompressedEnd : public CliTest, public ::testing::WithParamInterface<TEndFormat>
{
protected:
    struct TEdit
    {
        int status;
        std::string errors;  // standard error
        std::string result;  // the archive afterwards (pipe mode: the output)
    };

    // Runs zotar with op ("-d" or "-u") and names on the archive "arc" by
    // path, on a copy of it; the copy in file mode, the output in pipe mode
    // is the result.
    TEdit Edit(EPath path, const std::string& op, const std::string& names)
    {
        Shell("rm -f out err && cp arc edited");
        std::string command = std::string(ZOTAR_BINARY) + " " + op + " ";
        if (path == pathPipe)
            command += "- " + names + " < edited > out";
        else
            command += std::string(path == pathKeep ? "--keep-compressed " : "") + "edited " + names;
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + command + " 2> err");
        return {r.status, Read("err"), Read(path == pathPipe ? "out" : "edited")};
    }

    // The names in the tar data of compressed.
    std::string Members(const std::string& compressed)
    {
        Write("listed", compressed);
        return testutil::Run("cd " + Quote(tmp.path()) + " && " + GetParam().decompress +
                             " < listed | tar -tf - 2>/dev/null")
            .out;
    }

    // raw.tar of a, b and c, 1000 bytes each: c's header at 3072.
    void MakeThree()
    {
        for (const char* name : {"a", "b", "c"})
            Write(name, std::string(1000, name[0]));
        Shell("tar --format=gnu -cf raw.tar a b c && test \"$(tail -c +3073 raw.tar | tar -tf -)\" = c");
    }

    static std::string Label(EPath path) { return path == pathPipe ? "standard input" : "edited"; }
};

// Zero padding after the archive is nothing; other bytes after a complete
// archive are left out with a warning; the edit is made either way and its
// result passes the format's own test.
TEST_P(CompressedEnd, BytesAfterACompleteArchive)
{
    const TEndFormat& f = GetParam();
    MakeThree();
    Write("new", "new\n");
    struct Tail
    {
        const char* label;
        std::string bytes;
        std::string warning;  // after "zotar: LABEL: "
    } tails[] = {
        {"zero padding", std::string(10240, '\0'), ""},
        {"garbage", "garbage!", "8 bytes of trailing data after the compressed data ignored\n"},
        {"padding, then one byte", std::string(512, '\0') + "x", "1 byte of trailing data after the compressed data ignored\n"},
    };
    for (const Tail& t : tails) {
        Shell(std::string(f.compress) + " < raw.tar > arc");
        Write("arc", Read("arc") + t.bytes);
        for (EPath path : kPaths) {
            for (const char* op : {"-d", "-u"}) {
                SCOPED_TRACE(std::string(t.label) + ", " + kPathNames[path] + ", " + op);
                TEdit e = Edit(path, op, std::string(op) == "-d" ? "b" : "new");
                EXPECT_EQ(e.status, 0) << e.errors;
                EXPECT_EQ(e.errors, t.warning.empty() ? "" : "zotar: " + Label(path) + ": " + t.warning);
                EXPECT_EQ(Members(e.result), std::string(op) == "-d" ? "a\nc\n" : "a\nb\nc\nnew\n");
                Write("result", e.result);
                Shell(std::string(f.test) + " result");
            }
        }
    }
}

// The same bytes after the last stream give the same edit whether the old
// blocks are copied or not: -d with and without --keep-compressed end alike
// (status, messages, the members left), for zero padding of every common
// length, garbage, and a second stream whose first byte was damaged.
TEST_P(CompressedEnd, KeepCompressedEndsAsThePlainEdit)
{
    const TEndFormat& f = GetParam();
    MakeThree();
    Shell("python3 -c 'import random\n"
          "r = random.Random(7)\n"
          "open(\"big\", \"w\").write(\" \".join(str(r.random()) for i in range(20000)))'");
    Shell("tar --format=gnu -cf raw.tar a b c big && " + std::string(f.compress) + " < raw.tar > whole");
    std::string damaged = Read("whole");
    damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
    const struct
    {
        const char* label;
        std::string bytes;
    } tails[] = {
        {"one zero byte", std::string(1, '\0')},
        {"512 zero bytes", std::string(512, '\0')},
        {"10240 zero bytes", std::string(10240, '\0')},
        {"garbage", "garbage!"},
        {"a damaged second stream", damaged},
    };
    for (const auto& t : tails) {
        SCOPED_TRACE(t.label);
        Write("arc", Read("whole") + t.bytes);
        TEdit plain = Edit(pathFile, "-d", "b");
        TEdit kept = Edit(pathKeep, "-d", "b");
        EXPECT_EQ(plain.status, 0) << plain.errors;
        EXPECT_EQ(kept.status, plain.status) << kept.errors;
        EXPECT_EQ(kept.errors, plain.errors);
        EXPECT_EQ(Members(plain.result), "a\nc\nbig\n");
        EXPECT_EQ(Members(kept.result), Members(plain.result));
    }
}

// Two streams, the tar data cut between them at a member boundary, and the
// second stream's first byte damaged: its members are not taken for the end
// of the archive. The edit fails and the archive is left as it was.
TEST_P(CompressedEnd, ADamagedLaterStreamIsAnError)
{
    const TEndFormat& f = GetParam();
    MakeThree();
    Write("new", "new\n");
    Shell("head -c 3072 raw.tar | " + std::string(f.compress) + " > s1 && tail -c +3073 raw.tar | " + f.compress +
          " > s2");
    std::string second = Read("s2");
    second[0] = static_cast<char>(second[0] ^ 0x01);
    for (const std::string& padding : {std::string(), std::string(4, '\0')}) {
        Write("arc", Read("s1") + padding + second);
        for (EPath path : kPaths) {
            for (const char* op : {"-d", "-u"}) {
                SCOPED_TRACE(std::string(kPathNames[path]) + ", " + op + ", padding " + std::to_string(padding.size()));
                TEdit e = Edit(path, op, std::string(op) == "-d" ? "a" : "new");
                EXPECT_EQ(e.status, 1);
                std::string message = "zotar: " + Label(path) + ": " + std::to_string(second.size()) +
                                      " bytes after the compressed data start no stream of it, and the tar data "
                                      "before them lacks its end-of-archive marker\n";
                EXPECT_EQ(e.errors.find(message), 0u) << e.errors;
                if (path != pathPipe) {
                    EXPECT_TRUE(e.result == Read("arc"));
                }
            }
        }
    }
}

// The check that covers the old archive's last data, and so follows its
// end-of-archive marker, is damaged: gzip's CRC, the last xz block's check,
// zstd's frame checksum, bzip2's stream CRC. An update must reach and test
// it: it fails before tar runs (no "+ new" line), the archive unchanged,
// instead of storing the old data under a fresh, valid check.
TEST_P(CompressedEnd, AnUpdateChecksTheOldDataToItsEnd)
{
    const TEndFormat& f = GetParam();
    Shell("python3 -c 'import random\n"
          "r = random.Random(4)\n"
          "open(\"a.bin\", \"wb\").write(bytes(r.getrandbits(8) for i in range(150000)))\n"
          "open(\"b.bin\", \"wb\").write(bytes(r.getrandbits(8) for i in range(150000)))'");
    Write("new", "new\n");
    Shell("tar --format=gnu -cf - a.bin b.bin | " + std::string(f.compress) + " > arc");
    Shell("python3 -c 'd = bytearray(open(\"arc\", \"rb\").read())\n"
          "if d[:3] == b\"BZh\":\n"  // the stream CRC follows the end magic, at any bit
          "    tail = int.from_bytes(d[-16:], \"big\")\n"
          "    pad = [p for p in range(8) if (tail >> (p + 32)) & (2**48 - 1) == 0x177245385090][0]\n"
          "    d[-1 - (pad + 5) // 8] ^= 1 << ((pad + 5) % 8)\n"
          "elif d[:2] == b\"\\x1f\\x8b\":\n"  // the CRC-32 before the size
          "    d[-8] ^= 0x20\n"
          "elif d[:4] == b\"\\x28\\xb5\\x2f\\xfd\":\n"  // the frame checksum
          "    d[-4] ^= 0x20\n"
          "else:\n"  // xz: the check just before the index, whose size the footer gives
          "    index = (int.from_bytes(d[-8:-4], \"little\") + 1) * 4\n"
          "    d[-12 - index - 1] ^= 0x20\n"
          "open(\"arc\", \"wb\").write(d)'");
    auto test = testutil::Run("cd " + Quote(tmp.path()) + " && " + f.test + " arc 2>&1");
    ASSERT_NE(test.status, 0) << "the damage is not where the test wants it";
    for (EPath path : kPaths) {
        SCOPED_TRACE(kPathNames[path]);
        TEdit e = Edit(path, "-v -u", "new");
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(e.errors.find("Error reading input: "), std::string::npos) << e.errors;
        EXPECT_EQ(e.errors.find("new"), std::string::npos) << e.errors;
        if (path != pathPipe) {
            EXPECT_TRUE(e.result == Read("arc"));
        }
        EXPECT_FALSE(Exists("edited.tmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedEnd, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TEndFormat>& info) { return info.param.label; });

}  // namespace
}  // namespace cli
