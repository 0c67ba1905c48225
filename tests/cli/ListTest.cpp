// zotar -t and -tv end to end: listings compared with GNU tar's, names
// compared with what a delete of the same names removes.
#include <sstream>

#include "CliTest.h"

namespace cli {
namespace {

const Compressor kZstd{"zstd", "", "zstd -q -c", "zstd -q -dc", "zstd"};
const Compressor kPlain{"plain", "", "cat", "cat", "cat"};

// Standard output, standard error and the exit status of one command.
struct Outcome
{
    std::string out;
    std::string err;
    int status;
};

class ListTest : public CliTest
{
protected:
    // Runs a shell command in the temporary directory, its two outputs kept apart.
    Outcome Apart(const std::string& command)
    {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && (" + command + ") >out 2>err");
        return {Read("out"), Read("err"), r.status};
    }

    Outcome List(const std::string& args, const std::string& input = "")
    {
        return Apart(std::string("TZ=UTC ") + ZOTAR_BINARY + " " + args + input);
    }

    // What a listing must cope with: every permission bit (set-ID, sticky,
    // upper case when not executable), a symbolic and a hard link, control
    // bytes and a backslash in names, a name longer than a header holds, a
    // sparse file, a time before 1970, an empty directory, case twins in
    // name order; then, appended, members of a long numeric-only owner and
    // of a long owner name, which widen tar's columns for the lines after.
    void MakeListArchive(const std::string& archive, const Compressor& c, const std::string& format)
    {
        Shell("mkdir -p src/dir/sub src/empty src/twin src/" + std::string(70, 'l') + " && cd src && "
              "echo alpha > a.txt && chmod 640 a.txt && printf '#!/bin/sh\\n' > suid && chmod 4755 suid && "
              "echo g > sgid && chmod 2644 sgid && chmod 1777 empty && chmod 1776 dir/sub && "
              "ln -s a.txt link && ln a.txt hard && echo n > \"$(printf 'new\\nline')\" && "
              "echo t > \"$(printf 'tab\\tand\\\\slash')\" && echo o > \"$(printf 'ctl\\001x')\" && "
              "echo long > " + std::string(70, 'l') + "/" + std::string(60, 'm') + " && "
              "truncate -s 3M sparse && echo end >> sparse && echo old > old && touch -d '1969-07-20 20:17' old && "
              "echo up > twin/README && echo lo > twin/readme");
        Shell("tar --sort=name --sparse --format=" + format + " -cf plain.tar src && echo w > wide && "
              "tar --format=" + format + " --owner=4000000000 --group=+77 --numeric-owner -rf plain.tar wide && "
              "tar --format=" + format + " --owner=averyveryverylongusername:5 --group=g:6 -rf plain.tar wide && "
              "tar --format=" + format + " -rf plain.tar src/a.txt && " + c.compress + " < plain.tar > " +
              Quote(archive));
    }
};

struct ListCase
{
    const Compressor* compressor;
    const char* format;
};

class ListFormats : public ListTest, public ::testing::WithParamInterface<ListCase>
{
};

// -t lists exactly tar -tf's names and -tv exactly tar -tvf's lines, from
// the file and from standard input, whatever the compression and tar format.
TEST_P(ListFormats, ListsAsTarDoes)
{
    const Compressor& c = *GetParam().compressor;
    if (!HaveTool(c.tool))
        GTEST_SKIP() << c.tool << " is not installed";
    MakeListArchive("arc", c, GetParam().format);
    const std::string names = Shell(std::string(c.decompress) + " arc | tar -tf -");
    const std::string lines = Shell(std::string(c.decompress) + " arc | TZ=UTC tar -tvf -");
    ASSERT_NE(lines.find("link to src/a.txt"), std::string::npos) << lines;
    ASSERT_NE(lines.find("src/link -> a.txt"), std::string::npos) << lines;
    ASSERT_NE(names.find("src/new\\nline\n"), std::string::npos) << names;
    for (const char* input : {"arc", "- < arc"}) {
        SCOPED_TRACE(input);
        Outcome brief = List("-t ", input);
        EXPECT_EQ(brief.status, 0) << brief.err;
        EXPECT_EQ(brief.err, "");
        EXPECT_EQ(brief.out, names);
        Outcome verbose = List(std::string(c.zotarSwitch) + " -tv ", input);
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_EQ(verbose.err, "");
        EXPECT_EQ(verbose.out, lines);
    }
}

const ListCase kListCases[] = {
    {&kGzip, "gnu"}, {&kGzip, "posix"}, {&kBzip2, "gnu"}, {&kXz, "posix"}, {&kZstd, "gnu"},
    {&kZstd, "posix"}, {&kPlain, "gnu"}, {&kPlain, "posix"}, {&kXzThreads, "gnu"}, {&kPbzip2, "posix"},
};

INSTANTIATE_TEST_SUITE_P(Archives, ListFormats, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                             std::string n = std::string(info.param.compressor->label) + "_" + info.param.format;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Members GNU tar does not make from files, written by Python's tarfile:
// devices (major,minor for a size), a FIFO, a contiguous file, an old
// regular member named as a directory, owners as numbers only or names
// only, pax times with fractions (before 1970 too) and far ahead, a pax
// global header, which is no member; and GNU tar's volume label.
TEST_F(ListTest, SpecialMembersAsTarDoes)
{
    Write("make.py", R"(import io, sys, tarfile
pax = sys.argv[2] == 'pax'
def add(t, name, kind, **fields):
    info = tarfile.TarInfo(name)
    info.type = kind
    for key, value in fields.items():
        setattr(info, key, value)
    t.addfile(info, io.BytesIO(b'x' * info.size) if info.size else None)
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT if pax else tarfile.GNU_FORMAT,
                  pax_headers={'comment': 'global'} if pax else None) as t:
    add(t, 'dev/tty0', tarfile.CHRTYPE, devmajor=4, devminor=64, mode=0o620, gid=5, uname='', gname='tty', mtime=86400)
    add(t, 'dev/sda1', tarfile.BLKTYPE, devmajor=8, devminor=1, mode=0o660, gid=6, uname='root', gname='',
        mtime=1.5 if pax else 1)
    add(t, 'fifo', tarfile.FIFOTYPE, mode=0o644, uid=12345678, gid=87654321, mtime=-90061.5 if pax else -90061)
    add(t, 'cont', tarfile.CONTTYPE, mode=0o755, size=3, uname='someone', gname='somegroup', mtime=4102444800)
    add(t, 'olddir/', tarfile.AREGTYPE, mode=0o755)
    add(t, 'x' * 120 + '/' + 'y' * 40, tarfile.REGTYPE, mode=0o4711, size=1, mtime=1000000000)
)");
    for (const char* make : {"python3 make.py arc pax", "python3 make.py arc gnu", "tar -V Label -cf arc make.py"}) {
        SCOPED_TRACE(make);
        Shell(std::string("rm -f arc && ") + make);
        const std::string lines = Shell("TZ=UTC tar -tvf arc");
        const bool special =
            lines.find("4,64") != std::string::npos || lines.find("--Volume Header--") != std::string::npos;
        ASSERT_TRUE(special) << lines;
        EXPECT_EQ(List("-t arc").out, Shell("tar -tf arc"));
        Outcome verbose = List("-tv arc");
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_EQ(verbose.out, lines);
    }
}

// The lines of a -dv output that name removed members, without their mark.
std::string Removed(const std::string& deleteOutput)
{
    std::string names;
    std::istringstream lines(deleteOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("- ", 0) == 0)
            names += line.substr(2) + "\n";
    return names;
}

// Names select what a delete of the same names removes, and a name that
// selects nothing is reported as the delete reports it, with its status:
// parent directories, case rules (a case twin found after a case-only
// match), patterns, both case options, a name not found.
TEST_F(ListTest, NamesSelectWhatDeleteRemoves)
{
    MakeTree();
    Shell("mkdir src/twin && echo up > src/twin/README && echo lo > src/twin/readme && "
          "tar --sort=name -czf arc.tgz src");
    const char* selections[] = {
        "src/dir SRC/A.TXT src/other",
        "src/twin/readme",
        "src/twin/Readme",
        "--no-ignore-case src/twin/README nothing/here",
        "--ignore-case src/twin/readme",
        "--wildcards 'src/*.txt' 'src/t?in'",
        "src/ nothing/here '*'",
    };
    for (const char* names : selections) {
        SCOPED_TRACE(names);
        Shell("cp arc.tgz copy.tgz");
        Outcome removed = Apart(std::string(ZOTAR_BINARY) + " -dv copy.tgz " + names);
        Outcome listed = List("-t arc.tgz ", names);
        EXPECT_EQ(listed.status, removed.status);
        EXPECT_EQ(listed.err, removed.err);
        EXPECT_EQ(listed.out, Removed(removed.out));
        EXPECT_NE(listed.out, "");
    }
    // In pipe mode a case twin cannot be read again: both refuse alike.
    Outcome removed = Apart(std::string(ZOTAR_BINARY) + " -d - src/twin/readme < arc.tgz > /dev/null");
    Outcome listed = List("-t - src/twin/readme < arc.tgz");
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.status, removed.status);
    EXPECT_EQ(listed.err.substr(0, listed.err.find('\n')), removed.err.substr(0, removed.err.find('\n')));
}

// A damaged archive is listed up to the damage, reported, and the exit
// status says the listing is incomplete.
TEST_F(ListTest, DamagedArchiveIsNoCompleteListing)
{
    MakeTree();
    struct Damage
    {
        const char* label;
        std::string make;
        const char* message;
        const char* whole;  // the members before the damage
    };
    const Damage damages[] = {
        {"gzip cut short", "tar -cf - src | gzip > whole && head -c $(($(stat -c %s whole) - 20)) whole > arc",
         "Error reading input: ", "src"},
        {"xz byte changed",
         "tar -cf - src | xz > arc && printf 'Z' | dd of=arc bs=1 seek=$(($(stat -c %s arc) / 2)) conv=notrunc",
         "Error reading input: ", "src"},
        // The second header, behind the empty member src/.
        {"tar header checksum", "tar -cf arc src && printf 'Z' | dd of=arc bs=1 seek=514 conv=notrunc",
         "Error reading input: Invalid tar header checksum", "src"},
        {"tar cut inside a member", "tar -cf - src | head -c 30000 > arc", "Error reading input: ", "src"},
        // Two whole members, no end-of-archive marker, then no stream.
        {"junk behind tar data without an end",
         "tar -cf - src/a.txt src/one | head -c 2048 | gzip > arc && echo junk >> arc",
         "lacks its end-of-archive marker", "src/a.txt src/one"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        Shell("rm -f arc && " + d.make);
        Outcome listed = List("-t arc");
        EXPECT_EQ(listed.status, 1) << listed.out;
        EXPECT_NE(listed.err.find(d.message), std::string::npos) << listed.err;
        // Whatever was listed is the archive's first members, in order.
        Outcome reference = Apart(std::string("tar -cf - ") + d.whole + " | tar -tf -");
        EXPECT_EQ(reference.out.compare(0, listed.out.size(), listed.out), 0) << listed.out;
        EXPECT_LE(listed.out.size(), reference.out.size());
    }
}

// -t goes with no edit: every combination is a usage error, and nothing is
// read or written.
TEST_F(ListTest, ListWithAnEditIsAUsageError)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    const std::string before = Read("arc.tgz");
    for (const char* args : {"-t -d arc.tgz src/a.txt", "-dt arc.tgz src/a.txt", "-ut arc.tgz src/a.txt",
                             "-t arc.tgz -u src/a.txt"}) {
        SCOPED_TRACE(args);
        auto r = Zotar(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "zotar: -t cannot go with -d or -u (see --help)\n");
        EXPECT_TRUE(Read("arc.tgz") == before);
    }
    auto r = Zotar("-t -C src arc.tgz");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "zotar: --directory works with -u only\n");
}

// A listing writes nothing: it lists an archive it may not write, in a
// directory where nothing can be created, and makes no temporary file.
// It shares the edit's lock: it lists while another listing holds the lock
// shared, and waits while an edit holds it.
TEST_F(ListTest, ReadsOnlyAndSharesTheLock)
{
    MakeTree();
    Shell("mkdir ro");
    MakeArchive("ro/arc.tgz", kGzip);
    const std::string names = Shell("tar -tzf ro/arc.tgz");
    Shell("chmod 444 ro/arc.tgz && chmod 555 ro");
    Outcome listed = List("-t ro/arc.tgz");
    Shell("chmod 755 ro");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, names);
    EXPECT_FALSE(Exists("ro/arc.tgz.tmp"));

    Outcome shared = Apart("flock -s ro/arc.tgz " + std::string(ZOTAR_BINARY) + " -t ro/arc.tgz");
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(shared.out, names);

    // The edit's exclusive lock is let go only once "released" exists; a
    // listing that did not wait for it would end before then.
    Outcome waited = Apart("(flock -x ro/arc.tgz sh -c 'touch locked; sleep 1; touch released' &) && "
                           "while [ ! -e locked ]; do sleep 0.05; done && " +
                           std::string(ZOTAR_BINARY) + " -t ro/arc.tgz && test -e released");
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.out, names);
}

}  // namespace
}  // namespace cli
