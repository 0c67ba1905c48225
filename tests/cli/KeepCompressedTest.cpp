// zotar --keep-compressed end to end: the same tar data as without the
// option, one valid member or stream, and the old compressed data reused.
#include "CliTest.h"

#include <algorithm>
#include <vector>
#include <zstd.h>

namespace cli {
namespace {

// How a test archive is made from raw.tar (a tar of src/) on standard
// output, and how the result is checked.
struct TKeepArchive
{
    const char* label;
    const char* tarWriter;   // writes the tar of src/ to standard output
    const char* compress;    // raw.tar to standard output
    const char* zotarSwitch;
    const char* decompress;  // file argument to standard output
    const char* test;        // the format tool's integrity test
    const char* tool;        // needed program
    bool oneBlock;           // nothing to copy: the edit says it rewrote the archive whole
};

const char* const kGnuTar = "tar --format=gnu -cf - src";
const char* const kPosixTar = "tar --format=posix -cf - src";
const char* const kBsdTar = "bsdtar -cf - src";
const char* const kPythonTar =
    "python3 -c 'import sys, tarfile; t = tarfile.open(fileobj=sys.stdout.buffer, mode=\"w|\"); "
    "t.add(\"src\"); t.close()'";

const TKeepArchive kArchives[] = {
    {"gnu_gzip6", kGnuTar, "gzip -6 -c raw.tar", "", "gzip -dc", "gzip -t", "gzip", false},
    {"posix_gzip1", kPosixTar, "gzip -1 -c raw.tar", "", "gzip -dc", "gzip -t", "gzip", false},
    {"bsdtar_gzip9", kBsdTar, "gzip -9 -c raw.tar", "", "gzip -dc", "gzip -t", "bsdtar", false},
    {"tarfile_gzip", kPythonTar, "gzip -c raw.tar", "", "gzip -dc", "gzip -t", "python3", false},
    {"gnu_pigz", kGnuTar, "pigz -p 2 -c raw.tar", "", "gzip -dc", "gzip -t", "pigz", false},
    {"gnu_pigz_independent", kGnuTar, "pigz -p 2 -i -c raw.tar", "", "gzip -dc", "gzip -t", "pigz", false},
    {"gnu_pigz_rsyncable", kGnuTar, "pigz -p 2 --rsyncable -c raw.tar", "", "gzip -dc", "gzip -t", "pigz", false},
    {"gnu_gzip_members", kGnuTar, "head -c 700000 raw.tar | gzip -c; tail -c +700001 raw.tar | gzip -c", "",
     "gzip -dc", "gzip -t", "gzip", false},
    {"gnu_bzip2_1", kGnuTar, "bzip2 -1 -c raw.tar", "-b", "bzip2 -dc", "bzip2 -t", "bzip2", false},
    {"posix_bzip2_9", kPosixTar, "bzip2 -9 -c raw.tar", "-b", "bzip2 -dc", "bzip2 -t", "bzip2", false},
    {"bsdtar_pbzip2", kBsdTar, "pbzip2 -p2 -b1 -c raw.tar", "-b", "bzip2 -dc", "bzip2 -t", "pbzip2", false},
    {"tarfile_lbzip2", kPythonTar, "lbzip2 -n 2 -1 -c raw.tar", "-b", "bzip2 -dc", "bzip2 -t", "lbzip2", false},
    {"gnu_xz", kGnuTar, "xz -1 -c raw.tar", "-x", "xz -dc", "xz -t", "xz", true},
    {"posix_xz_blocks", kPosixTar, "xz -T2 --block-size=128KiB -c raw.tar", "-x", "xz -dc", "xz -t", "xz", false},
    {"bsdtar_xz_crc32", kBsdTar, "xz -C crc32 --block-size=100KiB -c raw.tar", "-x", "xz -dc", "xz -t", "xz", false},
    {"tarfile_pixz", kPythonTar, "pixz -1 < raw.tar", "-x", "xz -dc", "xz -t", "pixz", false},
    // zstd frames one after another, as cat joins files; pzstd's frame
    // after its skippable frame (one, for so little data); and the single
    // frame of `zstd --long`.
    {"gnu_zstd_cat", kGnuTar, "split -b 300000 --filter=\"zstd -q -c\" raw.tar", "", "zstd -dc", "zstd -q -t",
     "zstd", false},
    {"posix_pzstd", kPosixTar, "pzstd -1 -p 2 -q -c raw.tar", "", "zstd -dc", "zstd -q -t", "pzstd", true},
    {"bsdtar_zstd_long", kBsdTar, "zstd -T0 --long -q -c raw.tar", "", "zstd -dc", "zstd -q -t", "zstd", true},
};

// Exactly one member or stream, nothing after it; zstd frames one after
// another are one zstd file, which the format's test checks.
const char* const kOneStream =
    "python3 -c 'import sys, zlib, bz2, lzma\n"
    "d = open(sys.argv[1], \"rb\").read()\n"
    "d[:4] == b\"\\x28\\xb5\\x2f\\xfd\" and sys.exit(0)\n"
    "o = {b\"\\x1f\\x8b\": lambda: zlib.decompressobj(31), b\"BZ\": bz2.BZ2Decompressor,\n"
    "     b\"\\xfd7\": lzma.LZMADecompressor}[d[:2]]()\n"
    "o.decompress(d)\n"
    "sys.exit(0 if o.eof and not o.unused_data else 1)' ";

class KeepCompressed : public CliTest, public ::testing::WithParamInterface<TKeepArchive>
{
protected:
    // Files of text that deflate to many blocks, in nested directories.
    void MakeBigTree()
    {
        Shell("mkdir -p src/d1 src/d2/sub src/d3");
        Shell("python3 -c 'import random\n"
              "r = random.Random(5)\n"
              "w = [\"tar\", \"member\", \"block\", \"archive\", \"data\", \"copy\", \"\\n\"] + "
              "[str(i) for i in range(300)]\n"
              "for n, size in [(\"src/f1\", 300000), (\"src/d1/a\", 200000), (\"src/d2/sub/b\", 250000),"
              " (\"src/d2/c\", 1000), (\"src/d3/e\", 400000), (\"src/f2\", 150000), (\"src/zz\", 60000)]:\n"
              "    open(n, \"w\").write(\" \".join(r.choice(w) for i in range(size // 4)))'");
    }

    // Runs the edit (flag -d or -u, then names) on copies with and without
    // the option; both must succeed and hold the same tar data, the kept one
    // valid and one member or stream.
    void CompareEdit(const std::string& flag, const std::string& names)
    {
        const TKeepArchive& a = GetParam();
        SCOPED_TRACE(flag + " " + names);
        Shell("cp arc n && cp arc k");
        // tar packs pax archives with the time it read each file and the
        // time it wrote the header; the two edits must append the same bytes.
        const std::string sameTar = "TAR_OPTIONS=--pax-option=delete=atime,exthdr.mtime=0";
        auto plain = Zotar(std::string(a.zotarSwitch) + " " + flag + " n " + names, sameTar);
        auto kept = Zotar(std::string(a.zotarSwitch) + " -v --keep-compressed " + flag + " k " + names, sameTar);
        ASSERT_EQ(plain.status, 0) << plain.output;
        ASSERT_EQ(kept.status, 0) << kept.output;
        const std::string note = "zotar: k: one compressed block; --keep-compressed rewrote it whole\n";
        EXPECT_EQ(kept.output.find(note) != std::string::npos, a.oneBlock) << kept.output;
        std::string d = a.decompress;
        EXPECT_EQ(Shell(d + " n > nd && " + d + " k | cmp - nd && " + a.test + " k && " + kOneStream + "k && echo same"),
                  "same\n");
        EXPECT_FALSE(Exists("k.tmp"));
    }
};

TEST_P(KeepCompressed, SameTarDataAsWithoutTheOption)
{
    const TKeepArchive& a = GetParam();
    if (!HaveTool(a.tool))
        GTEST_SKIP() << a.tool << " is not installed";
    MakeBigTree();
    Shell(std::string(a.tarWriter) + " > raw.tar && (" + a.compress + ") > arc");
    std::string last = Shell("tar -tf raw.tar | tail -n 1");
    last.erase(last.find_last_not_of('\n') + 1);
    Write("src/new", "new file\n");
    CompareEdit("-d", Quote(last));
    CompareEdit("-d", "src/d2");
    CompareEdit("-d", "src/f1 src/d3/e");
    CompareEdit("-u", "src/d1/a");
    CompareEdit("-u", "src/new");
}

INSTANTIATE_TEST_SUITE_P(Archives, KeepCompressed, ::testing::ValuesIn(kArchives),
                         [](const ::testing::TestParamInfo<TKeepArchive>& info) { return info.param.label; });

struct TReuseCase
{
    const char* label;
    const char* compress;    // standard input to standard output
    const char* zotarSwitch;
    size_t header;           // bytes before the first block, in old and new alike
};

class KeepCompressedReuse : public CliTest, public ::testing::WithParamInterface<TReuseCase>
{
};

// Deleting the last member of a large archive: the old compressed data
// from just after the header up to 90% of the file is the start of the new
// compressed data, unchanged (the copy starts at the stream start, so it is
// byte aligned: gzip's deflate data, bzip2's blocks).
TEST_P(KeepCompressedReuse, DeleteLastCopiesTheDataBeforeIt)
{
    const TReuseCase& c = GetParam();
    Shell("mkdir src && python3 -c 'import random\n"
          "r = random.Random(9)\n"
          "w = [str(i) for i in range(2000)]\n"
          "for i in range(8):\n"
          "    open(\"src/part%d\" % i, \"w\").write(\" \".join(r.choice(w) for j in range(220000)))\n"
          "open(\"src/zlast\", \"w\").write(\"last\\n\" * 1000)'");
    Shell("tar --format=gnu -cf - src/part* src/zlast | " + std::string(c.compress) + " > arc && cp arc old");
    auto r = Zotar(std::string(c.zotarSwitch) + " --keep-compressed -d arc src/zlast");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string before = Read("old");
    std::string after = Read("arc");
    ASSERT_GT(before.size(), 2000000u);
    size_t run = before.size() * 9 / 10 - c.header;
    ASSERT_GT(after.size(), run + c.header);
    EXPECT_TRUE(before.compare(c.header, run, after, c.header, run) == 0);
}

const TReuseCase kReuseCases[] = {
    {"gzip", "gzip -6 -n", "", 10},
    {"bzip2", "bzip2 -1", "-b", 4},
    {"xz", "xz -T2 --block-size=256KiB", "-x", 12},
};

INSTANTIATE_TEST_SUITE_P(Formats, KeepCompressedReuse, ::testing::ValuesIn(kReuseCases),
                         [](const ::testing::TestParamInfo<TReuseCase>& info) { return info.param.label; });

// Where little or nothing can be copied, --keep-compressed must not cost
// ratio against the plain edit: fresh data of a single-block xz archive is
// written in the ordinary writer's large blocks, fresh bzip2 blocks are as
// large as the old archive's. The archive holds two copies of the same
// noise, further apart than a small fresh xz block reaches, and text; its
// last 900 k bzip2 block holds more than a level-6 block would, and the
// last member is deleted from it.
struct TSizeCase
{
    const char* label;
    const char* compress;    // raw.tar to standard output
    const char* zotarSwitch;
    const char* decompress;  // file argument to standard output
    const char* test;        // the format tool's integrity test
    const char* blocks;      // prints the block count of the file argument
};

const TSizeCase kSizeCases[] = {
    {"xz_single_block", "xz -6 -T1 -c raw.tar", "-x", "xz -dc", "xz -t",
     "xz --robot -l \"$0\" | awk '$1 == \"totals\" { print $3 }'"},
    {"bzip2_9", "bzip2 -9 -c raw.tar", "-b", "bzip2 -dc", "bzip2 -t", "bzip2 -tvv \"$0\" 2>&1 | grep -c huff"},
};

class KeepCompressedSize : public CliTest, public ::testing::WithParamInterface<TSizeCase>
{
protected:
    long long Blocks(const std::string& file)
    {
        return std::stoll(Shell("sh -c " + Quote(GetParam().blocks) + " " + file));
    }
};

TEST_P(KeepCompressedSize, NoLargerThanThePlainEdit)
{
    const TSizeCase& c = GetParam();
    Shell("mkdir src && python3 -c 'import random\n"
          "r = random.Random(3)\n"
          "open(\"src/noise\", \"wb\").write(r.randbytes(1100000))\n"
          "w = [str(i) for i in range(3000)]\n"
          "open(\"src/text\", \"w\").write(\" \".join(r.choice(w) for j in range(260000)))\n"
          "open(\"src/zlast\", \"w\").write(\"last\\n\" * 100)' && cp src/noise src/noise2");
    Shell("tar --format=gnu -cf raw.tar src/noise src/text src/noise2 src/zlast && (" + std::string(c.compress) +
          ") > arc && cp arc n && cp arc k");
    auto plain = Zotar(std::string(c.zotarSwitch) + " -d n src/zlast");
    auto kept = Zotar(std::string(c.zotarSwitch) + " --keep-compressed -d k src/zlast");
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(kept.status, 0) << kept.output;
    std::string d = c.decompress;
    EXPECT_EQ(Shell(d + " n > nd && " + d + " k | cmp - nd && " + c.test + " k && echo same"), "same\n");
    size_t plainSize = Read("n").size();
    size_t keptSize = Read("k").size();
    EXPECT_LE(keptSize, plainSize + plainSize / 100) << "plain " << plainSize << ", kept " << keptSize;
    EXPECT_LE(Blocks("k"), Blocks("arc"));
}

INSTANTIATE_TEST_SUITE_P(Formats, KeepCompressedSize, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<TSizeCase>& info) { return info.param.label; });

// The data frames of a zstd file in order, skippable frames left out;
// empty when the file is no sequence of frames.
std::vector<std::string> ZstdDataFrames(const std::string& bytes)
{
    std::vector<std::string> frames;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = ZSTD_findFrameCompressedSize(bytes.data() + at, bytes.size() - at);
        if (ZSTD_isError(n))
            return {};
        const unsigned char* magic = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if ((magic[0] & 0xF0) != 0x50 || magic[1] != 0x2A || magic[2] != 0x4D || magic[3] != 0x18)
            frames.push_back(bytes.substr(at, n));
        at += n;
    }
    return frames;
}

// A multi-frame zstd archive edited with --keep-compressed: every old frame
// the change does not touch is in the new archive byte for byte, whether
// zotar, pzstd or the zstd tool joined by cat wrote it.
struct TZstdFramesCase
{
    const char* label;
    const char* files;     // makes src/part0.. and src/zlast
    const char* compress;  // standard input to standard output
    const char* rewrite;   // a zotar edit that rewrites the archive first, or ""
    const char* names;     // the members deleted
    size_t touched;        // old frames the change may touch
};

const char* const kTextParts =
    "mkdir src && python3 -c 'import random\n"
    "r = random.Random(9)\n"
    "w = [str(i) for i in range(2000)]\n"
    "for i in range(8):\n"
    "    open(\"src/part%d\" % i, \"w\").write(\" \".join(r.choice(w) for j in range(220000)))\n"
    "open(\"src/zlast\", \"w\").write(\"last\\n\" * 1000)'";

// More than one of zotar's 32 MiB frames, with any one part left out.
const char* const kLargeParts =
    "mkdir src && python3 -c 'import random\n"
    "r = random.Random(9)\n"
    "for i in range(4):\n"
    "    open(\"src/part%d\" % i, \"wb\").write(r.randbytes(12 << 20))\n"
    "open(\"src/zlast\", \"w\").write(\"last\\n\" * 1000)'";

const TZstdFramesCase kZstdFramesCases[] = {
    {"cat", kTextParts, "split -b 1000000 --filter=\"zstd -q -c\"", "", "src/part3", 2},
    {"pzstd", kTextParts, "pzstd -1 -p 2 -q -c", "", "src/part3", 2},
    // The change in the first of two frames; the second moves and is copied.
    {"zotar", kLargeParts, "zstd -q -c", "-d arc src/part0", "src/part1", 1},
};

class KeepCompressedZstdFrames : public CliTest, public ::testing::WithParamInterface<TZstdFramesCase>
{
};

TEST_P(KeepCompressedZstdFrames, UntouchedFramesAreCopied)
{
    const TZstdFramesCase& c = GetParam();
    if (!HaveTool(std::string(c.compress).substr(0, std::string(c.compress).find(' '))))
        GTEST_SKIP() << c.compress << " is not installed";
    Shell(c.files);
    Shell("tar --format=gnu -cf - src/part* src/zlast | " + std::string(c.compress) + " > arc");
    if (*c.rewrite != '\0') {
        auto rewrite = Zotar(c.rewrite);
        ASSERT_EQ(rewrite.status, 0) << rewrite.output;
    }
    Shell("cp arc n && cp arc old");
    auto plain = Zotar(std::string("-d n ") + c.names);
    auto kept = Zotar(std::string("--keep-compressed -d arc ") + c.names);
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(kept.status, 0) << kept.output;
    EXPECT_EQ(kept.output, "");
    EXPECT_EQ(Shell("zstd -q -t arc && zstd -dc n > nd && zstd -dc arc | cmp - nd && zstd -dc arc | tar -tf - > /dev/null"
                    " && echo same"),
              "same\n");
    std::vector<std::string> before = ZstdDataFrames(Read("old"));
    std::vector<std::string> after = ZstdDataFrames(Read("arc"));
    ASSERT_GT(before.size(), c.touched);
    ASSERT_FALSE(after.empty());
    size_t copied = 0;
    for (const std::string& frame : before)
        copied += std::find(after.begin(), after.end(), frame) != after.end() ? 1 : 0;
    EXPECT_GE(copied, before.size() - c.touched) << before.size() << " old frames";
}

INSTANTIATE_TEST_SUITE_P(Writers, KeepCompressedZstdFrames, ::testing::ValuesIn(kZstdFramesCases),
                         [](const ::testing::TestParamInfo<TZstdFramesCase>& info) { return info.param.label; });

// Nothing of a single-frame archive can be copied: the edit writes the
// bytes of the edit without the option, and says so once.
class KeepCompressedNote : public CliTest
{
};

TEST_F(KeepCompressedNote, SingleZstdFrameIsRewrittenAsWithoutTheOption)
{
    Shell("mkdir src && seq 1 200000 > src/a && seq 5 300000 > src/b && tar -cf - src | zstd -q --long -c > arc");
    Shell("cp arc n && cp arc k");
    auto plain = Zotar("-d n src/a");
    auto kept = Zotar("-v --keep-compressed -d k src/a");
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(kept.status, 0) << kept.output;
    EXPECT_EQ(kept.output, "- src/a\nzotar: k: one compressed block; --keep-compressed rewrote it whole\n");
    EXPECT_EQ(Shell("cmp n k && echo same"), "same\n");
}

// Every format's one-block archive, edited both ways: nothing could be
// copied, and with -v the note says so once (a reader that skips part of
// the block must still count it); without -v the edit is silent.
TEST_F(KeepCompressedNote, EveryOneBlockArchiveIsNotedOnce)
{
    // Small enough for gzip's one deflate block.
    Shell("mkdir src && seq 1 200 > src/a && seq 5 300 > src/b && tar -cf t.tar src");
    const char* compressors[] = {"gzip -c", "bzip2 -c", "xz -c", "zstd -q -c"};
    for (const char* compressor : compressors) {
        for (const char* edit : {"-d", "-u"}) {
            SCOPED_TRACE(std::string(compressor) + " " + edit);
            Shell(std::string(compressor) + " t.tar > arc && cp arc quiet");
            auto r = Zotar(std::string("-v --keep-compressed ") + edit + " arc src/a");
            ASSERT_EQ(r.status, 0) << r.output;
            const std::string listed = std::string(edit) == "-d" ? "- src/a\n" : "- src/a\n+ src/a\n";
            EXPECT_EQ(r.output, listed + "zotar: arc: one compressed block; --keep-compressed rewrote it whole\n");
            auto quiet = Zotar(std::string("--keep-compressed ") + edit + " quiet src/a");
            ASSERT_EQ(quiet.status, 0) << quiet.output;
            EXPECT_EQ(quiet.output, "");
        }
    }
}

class KeepCompressedRefusal : public CliTest
{
};

// The old data is read again at offsets, which a pipe does not allow.
TEST_F(KeepCompressedRefusal, RefusesAnArchiveThatIsNoRegularFile)
{
    Shell("mkfifo pipe.tgz");
    auto r = Zotar("--keep-compressed -d pipe.tgz x");
    EXPECT_NE(r.status, 0);
    // Every edit needs a regular file (a FIFO would hang or be replaced),
    // so the refusal comes before the option is looked at.
    EXPECT_EQ(r.output, "zotar: pipe.tgz is not a regular file\n");
    EXPECT_FALSE(Exists("pipe.tgz.tmp"));
}

}  // namespace
}  // namespace cli
