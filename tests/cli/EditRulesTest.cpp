// zotar -d and -u end to end on archives that Python's tarfile builds at
// test time, each showing one rule of how names match, how headers are
// read, when an edit is refused and what zotar reports; the members left
// are listed by tarfile, never by zotar's own reading.
#include <string>
#include <vector>

#include "CliTest.h"

namespace cli {
namespace {

// Helpers for the fixtures: member(...) makes one member, archive(...) the
// tar bytes, patch_size and set_checksum change a header in place, save()
// writes arc.tar. Names are str with surrogateescape, so any byte goes.
const char* const kFixtureHelpers = R"PY(
import io, sys, tarfile
FORMATS = {'gnu': tarfile.GNU_FORMAT, 'pax': tarfile.PAX_FORMAT}

def member(name, data=b'', kind='file', link='', pax=None):
    ti = tarfile.TarInfo(name)
    ti.mtime = 1577836800
    ti.mode = 0o755 if kind == 'dir' else 0o644
    ti.type = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'hard': tarfile.LNKTYPE}[kind]
    ti.linkname = link
    ti.size = len(data)
    if pax:
        ti.pax_headers = dict(pax)
    return ti, data

def archive(members, fmt='gnu'):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w', format=FORMATS[fmt], encoding='utf-8',
                      errors='surrogateescape') as tf:
        for ti, data in members:
            tf.addfile(ti, io.BytesIO(data))
    return bytearray(buf.getvalue())

def header_of(tar, name):
    """Offset of the ordinary header of the member called name."""
    with tarfile.open(fileobj=io.BytesIO(bytes(tar)), encoding='utf-8', errors='surrogateescape') as tf:
        for m in tf:
            if m.name == name:
                return m.offset_data - 512
    raise KeyError(name)

def set_checksum(tar, at, signed=False):
    block = tar[at:at + 512]
    block[148:156] = b' ' * 8
    total = sum(b - 256 if signed and b > 127 else b for b in block)
    tar[at + 148:at + 156] = b'%06o\0 ' % total

def patch_size(tar, at, size):
    tar[at + 124:at + 136] = b'%011o\0' % size
    set_checksum(tar, at)

def save(tar):
    open('arc.tar', 'wb').write(bytes(tar))
)PY";

// Prints each member's name in hex, one a line, as tarfile reads them.
const char* const kListMembers = R"PY(
import sys, tarfile
with tarfile.open(sys.argv[1], encoding='utf-8', errors='surrogateescape') as tf:
    for m in tf:
        print(m.name.encode('utf-8', 'surrogateescape').hex())
)PY";

struct TEditCase
{
    const char* what;
    std::string fixture;             // Python that saves arc.tar, with the helpers above
    std::string setup;               // shell commands run before zotar (files to store)
    std::vector<std::string> args;   // zotar's arguments, each one word
    int status;
    std::string out;                 // expected standard output
    std::string err;                 // expected standard error
    std::vector<std::string> members;  // what tarfile lists afterwards; unused when the edit fails
    std::string prefix = "";         // shell words before zotar (PATH=...)
    std::string tail = "";           // what the new tar stream must end with, when not empty
};

std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

class EditRules : public CliTest
{
protected:
    // Builds the fixture, runs zotar on its gzip-compressed form and checks
    // status, both outputs and the members left (or, after a failure, that
    // the archive is unchanged and no ARCHIVE.tmp remains).
    void Check(const TEditCase& c)
    {
        SCOPED_TRACE(c.what);
        testutil::WriteFile(Path("fx.py"), std::string(kFixtureHelpers) + c.fixture);
        Shell("rm -f arc.tgz arc.tgz.tmp && python3 fx.py && gzip -n -c arc.tar > arc.tgz");
        if (!c.setup.empty())
            Shell(c.setup);
        const std::string before = Read("arc.tgz");
        std::string words;
        for (const std::string& a : c.args) {
            words += ' ';
            words += Quote(a);
        }
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + c.prefix + " " + ZOTAR_BINARY + words +
                               " >out 2>err; echo $?");
        EXPECT_EQ(std::to_string(c.status) + "\n", r.out);
        EXPECT_EQ(c.out, Read("out"));
        EXPECT_EQ(c.err, Read("err"));
        if (c.status != 0) {
            EXPECT_TRUE(Read("arc.tgz") == before) << "a failed edit changed the archive";
            EXPECT_FALSE(Exists("arc.tgz.tmp")) << "a failed edit left its temporary file";
            return;
        }
        EXPECT_EQ(ExpectedListing(c.members), Members("arc.tgz"));
        const std::string tar = Read("out.tar");
        EXPECT_TRUE(tar.size() >= c.tail.size() && tar.compare(tar.size() - c.tail.size(), c.tail.size(), c.tail) == 0);
    }

    std::string Members(const std::string& archive)
    {
        Shell("gzip -dc " + Quote(archive) + " > out.tar");
        return Shell("python3 -c " + Quote(kListMembers) + " out.tar");
    }

    static std::string ExpectedListing(const std::vector<std::string>& names)
    {
        std::string hex;
        for (const std::string& n : names)
            hex += Hex(n) + "\n";
        return hex;
    }
};

// Names are their bytes up to the first NUL, in the header, a GNU long name
// or a pax path; only '/' separates components, and leading and trailing
// '/' do not count, on either side. Delete matches in any case.
TEST_F(EditRules, NamesMatchByTheirBytes)
{
    const std::string blanks = "save(archive([member(n, b'data') for n in ['x', 'x ', 'x\\t', 'x\\n', 'y']]))\n";
    const std::string l150(150, 'l'), p150(150, 'p');
    const std::string gnuLong = "save(archive([member('" + l150 + "', b'1'), member('" + l150 + " ', b'2')]))\n";
    const std::string paxLong =
        "save(archive([member('" + p150 + "', b'1'), member('" + p150 + " ', b'2')], 'pax'))\n";
    const std::string paxShort = "save(archive([member('h', b'1', pax={'path': 'q '}), member('q', b'2')], 'pax'))\n";
    const std::string backslash = "save(archive([member(n, b'd') for n in ['a', 'a\\\\b', 'a/b', 'ab']]))\n";
    const std::string tree = "save(archive([member('dir', kind='dir'), member('dir/f', b'f'), "
                             "member('dir/sub', kind='dir'), member('dir/sub/g', b'g'), member('dirx', b'x')]))\n";
    const std::string absolute = "save(archive([member(n, b'd') for n in ['/abs/f', '/abs/g', 'rel/x', 'relx']]))\n";
    const std::string cases = "save(archive([member('Dir/File', b'1'), member('dir/other', b'2'), member('d', b'3')]))\n";
    const TEditCase table[] = {
        {"plain name", blanks, "", {"-d", "arc.tgz", "x"}, 0, "", "", {"x ", "x\t", "x\n", "y"}},
        {"trailing blank", blanks, "", {"-d", "arc.tgz", "x "}, 0, "", "", {"x", "x\t", "x\n", "y"}},
        {"trailing tab", blanks, "", {"-d", "arc.tgz", "x\t"}, 0, "", "", {"x", "x ", "x\n", "y"}},
        {"trailing line feed", blanks, "", {"-d", "arc.tgz", "x\n"}, 0, "", "", {"x", "x ", "x\t", "y"}},
        {"GNU long name", gnuLong, "", {"-d", "arc.tgz", l150}, 0, "", "", {l150 + " "}},
        {"GNU long name with a blank", gnuLong, "", {"-d", "arc.tgz", l150 + " "}, 0, "", "", {l150}},
        {"pax path", paxLong, "", {"-d", "arc.tgz", p150}, 0, "", "", {p150 + " "}},
        {"pax path with a blank", paxLong, "", {"-d", "arc.tgz", p150 + " "}, 0, "", "", {p150}},
        {"short pax path with a blank", paxShort, "", {"-d", "arc.tgz", "q"}, 0, "", "", {"q "}},
        {"backslash is no separator", backslash, "", {"-d", "arc.tgz", "a"}, 0, "", "", {"a\\b", "ab"}},
        {"backslash name", backslash, "", {"-d", "arc.tgz", "a\\b"}, 0, "", "", {"a", "a/b", "ab"}},
        {"directory with a slash", tree, "", {"-d", "arc.tgz", "dir/"}, 0, "", "", {"dirx"}},
        {"directory with two slashes", tree, "", {"-d", "arc.tgz", "dir//"}, 0, "", "", {"dirx"}},
        {"subdirectory with a slash", tree, "", {"-d", "arc.tgz", "dir/sub/"}, 0, "", "", {"dir", "dir/f", "dirx"}},
        {"absolute member, relative name", absolute, "", {"-d", "arc.tgz", "abs/f"}, 0, "", "",
         {"/abs/g", "rel/x", "relx"}},
        {"relative member, absolute name", absolute, "", {"-d", "arc.tgz", "/rel"}, 0, "", "",
         {"/abs/f", "/abs/g", "relx"}},
        {"absolute directory", absolute, "", {"-d", "arc.tgz", "//abs/"}, 0, "", "", {"rel/x", "relx"}},
        {"delete in any case", cases, "", {"-d", "arc.tgz", "DIR"}, 0, "", "", {"d"}},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// An update stores every spelling given; an old member that a name matches
// only in another case stays while a file of its own name exists.
TEST_F(EditRules, UpdateKeepsFilesThatDifferOnlyInCase)
{
    const std::string both = "save(archive([member('nf', kind='dir'), member('nf/xt_dscp.h', b'old'), "
                             "member('nf/xt_DSCP.h', b'OLD'), member('nf/other.h', b'o')]))\n";
    const std::string gone = "save(archive([member('nf/Gone.txt', b'old'), member('nf/keep', b'k')]))\n";
    const std::string pair = "save(archive([member('nf/a', b'1'), member('nf/A', b'2'), member('z', b'3')]))\n";
    const std::string files = "mkdir -p nf && echo new > nf/xt_dscp.h && echo NEW > nf/xt_DSCP.h";
    const TEditCase table[] = {
        {"a file of the other spelling exists", both, files, {"-u", "arc.tgz", "nf/xt_dscp.h"}, 0, "", "",
         {"nf", "nf/xt_DSCP.h", "nf/other.h", "nf/xt_dscp.h"}},
        {"the other spelling is the one named", both, files, {"-u", "arc.tgz", "nf/xt_DSCP.h"}, 0, "", "",
         {"nf", "nf/xt_dscp.h", "nf/other.h", "nf/xt_DSCP.h"}},
        {"no file of the old spelling", gone, "mkdir -p nf && echo new > nf/gone.txt",
         {"-u", "arc.tgz", "nf/gone.txt"}, 0, "", "", {"nf/keep", "nf/gone.txt"}},
        {"both spellings named", pair, "mkdir -p nf && echo 1 > nf/a && echo 2 > nf/A",
         {"-u", "arc.tgz", "nf/a", "nf/A", "nf/a"}, 0, "", "", {"z", "nf/A", "nf/a"}},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// A delete takes a name's case twins only when the name matches no member
// exactly: on Linux p/readme is another file than p/README. When a twin
// comes first it is read again, and -v never lists a member that stays.
// --ignore-case and --no-ignore-case force either way; patterns match with
// case unless --ignore-case.
TEST_F(EditRules, DeleteTakesCaseTwinsOnlyWithoutAnExactMatch)
{
    const std::string exactFirst = "save(archive([member('p/README', b'A'), member('p/readme', b'a'), "
                                   "member('z', b'z')]))\n";
    const std::string twinFirst = "save(archive([member('a', b'1'), member('p/readme', b'a'), member('b', b'2'), "
                                  "member('p/README', b'A'), member('c', b'3'), member('p/Readme', b'R')]))\n";
    const std::string dirs = "save(archive([member('proj/Docs/y', b'y'), member('proj/docs/x', b'x'), "
                             "member('proj/docs/X', b'X')]))\n";
    const TEditCase table[] = {
        {"exact match first", exactFirst, "", {"-v", "-d", "arc.tgz", "p/README"}, 0, "- p/README\n", "",
         {"p/readme", "z"}},
        {"twin first: read again", twinFirst, "", {"-v", "-d", "arc.tgz", "a", "p/README", "c"}, 0,
         "- a\n- p/README\n- c\n", "", {"p/readme", "b", "p/Readme"}},
        {"twin first, two names", twinFirst, "", {"-d", "arc.tgz", "P/README", "p/readme"}, 0, "", "",
         {"a", "b", "c"}},
        {"no exact match takes every case", twinFirst, "", {"-dv", "arc.tgz", "P/readME"}, 0,
         "- p/readme\n- p/README\n- p/Readme\n", "", {"a", "b", "c"}},
        {"directory twin stays", dirs, "", {"-d", "arc.tgz", "proj/docs"}, 0, "", "", {"proj/Docs/y"}},
        {"member twin below an exact directory", dirs, "", {"-d", "arc.tgz", "proj/docs/x"}, 0, "", "",
         {"proj/Docs/y", "proj/docs/X"}},
        {"--ignore-case", twinFirst, "", {"--ignore-case", "-d", "arc.tgz", "p/README"}, 0, "", "", {"a", "b", "c"}},
        {"--no-ignore-case", twinFirst, "", {"--no-ignore-case", "-d", "arc.tgz", "P/readME", "p/readme"}, 0, "",
         "zotar: P/readME: not found in archive\n", {"a", "b", "p/README", "c", "p/Readme"}},
        {"patterns match with case", twinFirst, "", {"--wildcards", "-d", "arc.tgz", "p/READ*"}, 0, "", "",
         {"a", "p/readme", "b", "c", "p/Readme"}},
        {"patterns with --ignore-case", twinFirst, "", {"--wildcards", "--ignore-case", "-d", "arc.tgz", "p/READ*"},
         0, "", "", {"a", "b", "c"}},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// Standard input cannot be read twice: a case conflict in pipe mode fails
// and says which members are concerned; --no-ignore-case resolves it.
TEST_F(EditRules, PipeModeRefusesACaseConflict)
{
    testutil::WriteFile(Path("fx.py"), std::string(kFixtureHelpers) +
                                           "save(archive([member('p/readme', b'a'), member('p/README', b'A')]))\n");
    Shell("python3 fx.py && gzip -n -c arc.tar > arc.tgz");
    auto r = testutil::Run("cd " + Quote(tmp.path()) + " && " + ZOTAR_BINARY +
                           " -d - p/README < arc.tgz > out.tgz 2>err; echo $?");
    EXPECT_EQ("1\n", r.out);
    EXPECT_EQ("zotar: p/README matches members that differ only in case (p/readme, p/README); name them in a "
              "list file or use --no-ignore-case\nzotar: the output on standard output is incomplete\n",
              Read("err"));
    r = testutil::Run("cd " + Quote(tmp.path()) + " && " + ZOTAR_BINARY +
                      " --no-ignore-case -d - p/README < arc.tgz > arc2.tgz; echo $?");
    EXPECT_EQ("0\n", r.out);
    EXPECT_EQ(ExpectedListing({"p/readme"}), Members("arc2.tgz"));
}

// The case that made the rule: the kernel's netfilter headers hold pairs
// of names that differ only in case.
TEST_F(EditRules, UpdateOfTheNetfilterHeadersKeepsTheOtherCase)
{
    if (!testutil::FileExists("/usr/include/linux/netfilter/xt_DSCP.h") ||
        !testutil::FileExists("/usr/include/linux/netfilter/xt_dscp.h"))
        GTEST_SKIP() << "no kernel headers with both xt_DSCP.h and xt_dscp.h";
    Shell("tar -C / -czf n.tgz usr/include/linux/netfilter");
    const std::string before = Members("n.tgz");
    auto r = testutil::Run("cd / && " + std::string(ZOTAR_BINARY) + " -u " + Quote(Path("n.tgz")) +
                           " usr/include/linux/netfilter/xt_dscp.h 2>&1");
    ASSERT_EQ(0, r.status) << r.out;
    const std::string dscp = Hex("usr/include/linux/netfilter/xt_dscp.h") + "\n";
    std::string expected = before;
    expected.erase(expected.find(dscp), dscp.size());
    EXPECT_EQ(expected + dscp, Members("n.tgz"));
    EXPECT_NE(std::string::npos, expected.find(Hex("usr/include/linux/netfilter/xt_DSCP.h")));
}

// How headers are read: a pax size of 0 overrides the header's field, every
// checksum is verified (the signed sum of old writers accepted), and a block
// that is no header behind the end of the archive ends it.
TEST_F(EditRules, HeadersAreCheckedAndSizedByPax)
{
    const std::string paxZero = "t = archive([member('zero', pax={'size': '0'}), member('after', b'A' * 600), "
                                "member('last', b'L')], 'pax')\n"
                                "patch_size(t, header_of(t, 'zero'), 1000)\nsave(t)\n";
    const std::string badSum = "t = archive([member('a', b'1'), member('b', b'2'), member('c', b'3')])\n"
                               "t[header_of(t, 'b')] ^= 1\nsave(t)\n";
    const std::string badAfterLong = "n = 'd/' + 'n' * 150\nt = archive([member('a', b'1'), member(n, b'2')])\n"
                                     "t[header_of(t, n) + 300] ^= 1\nsave(t)\n";
    const std::string signedSum = "t = archive([member('\\udce9t\\udce9', b'1'), member('other', b'2')])\n"
                                  "set_checksum(t, header_of(t, '\\udce9t\\udce9'), signed=True)\nsave(t)\n";
    const std::string trailing = "t = archive([member('a', b'1'), member('b', b'2')])\n"
                                 "save(t + b'garbage!' * 64 + b'tail')\n";
    const std::string damaged = "Error reading input: Invalid tar header checksum";
    std::string garbage;
    for (int i = 0; i < 64; i++)
        garbage += "garbage!";
    garbage += "tail";
    const TEditCase table[] = {
        {"pax size 0", paxZero, "", {"-d", "arc.tgz", "after"}, 0, "", "", {"zero", "last"}},
        {"bad checksum", badSum, "", {"-d", "arc.tgz", "a"}, 1, "", damaged, {}},
        {"bad checksum, update", badSum, "echo c > c", {"-u", "arc.tgz", "c"}, 1, "", damaged, {}},
        {"bad checksum after a long name", badAfterLong, "", {"-d", "arc.tgz", "a"}, 1, "", damaged, {}},
        {"signed checksum", signedSum, "", {"-d", "arc.tgz", "other"}, 0, "", "", {"\xe9t\xe9"}},
        {"garbage after the end, delete", trailing, "", {"-d", "arc.tgz", "a"}, 0, "", "", {"b"}, "", garbage},
        {"garbage after the end, update", trailing, "echo n > n", {"-u", "arc.tgz", "n"}, 0, "", "",
         {"a", "b", "n"}},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// A kept hard link to a dropped member refuses the edit, whatever names the
// target: the header's linkname, a GNU long link name or a pax linkpath.
TEST_F(EditRules, HardLinksToDroppedMembersRefuseTheEdit)
{
    const std::string t120 = "d/" + std::string(120, 't');
    const std::string plain = "save(archive([member('f', b'data'), member('h', kind='hard', link='f'), "
                              "member('g', b'g')]))\n";
    const std::string gnuLong = "n = '" + t120 + "'\nsave(archive([member('d', kind='dir'), member(n, b'data'), "
                                "member('h', kind='hard', link=n)]))\n";
    const std::string paxLong = "n = '" + t120 + "'\nsave(archive([member(n, b'data'), "
                                "member('h\\n', kind='hard', link=n)], 'pax'))\n";
    const std::string absolute = "save(archive([member('/abs/f', b'data'), member('h', kind='hard', link='/abs/f/'), "
                                 "member('k', kind='hard', link='abs/f')]))\n";
    auto refusal = [](const std::string& name, const std::string& link) {
        return "zotar: cannot remove " + name + ": " + link + ", which stays, is a hard link to it\n";
    };
    const TEditCase table[] = {
        {"target dropped", plain, "", {"-d", "arc.tgz", "f"}, 1, "", refusal("f", "h"), {}},
        {"target and link dropped", plain, "", {"-d", "arc.tgz", "f", "h"}, 0, "", "", {"g"}},
        {"link dropped", plain, "", {"-d", "arc.tgz", "H"}, 0, "", "", {"f", "g"}},
        {"target updated", plain, "echo new > f", {"-u", "arc.tgz", "f"}, 1, "", refusal("f", "h"), {}},
        {"GNU long link name", gnuLong, "", {"-d", "arc.tgz", "d"}, 1, "", refusal(t120, "h"), {}},
        {"pax linkpath", paxLong, "", {"-d", "arc.tgz", t120}, 1, "", refusal(t120, "h\\n"), {}},
        {"pax linkpath, both dropped", paxLong, "", {"-d", "arc.tgz", "D", "h\n"}, 0, "", "", {}},
        {"slashes around the target", absolute, "", {"-d", "arc.tgz", "abs"}, 1, "", refusal("/abs/f", "h"), {}},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// -v lists each member removed ("- ") and, for an update, each that tar
// appended ("+ "); a delete names on standard error what it did not find.
TEST_F(EditRules, ListingAndNamesNotFound)
{
    const std::string tree = "save(archive([member('dir', kind='dir'), member('dir/f', b'f'), "
                             "member('x\\n', b'x'), member('y', b'y')]))\n";
    const std::string deep = "save(archive([member('p/q/r', b'r'), member('s', b's')]))\n";
    const std::string pair = "save(archive([member('a', b'1'), member('d', kind='dir'), member('d/x', b'x'), "
                             "member('b', b'2')]))\n";
    const TEditCase table[] = {
        {"delete, listed", tree, "", {"-v", "-d", "arc.tgz", "dir", "x\n"}, 0, "- dir/\n- dir/f\n- x\\n\n", "",
         {"y"}},
        {"delete, not listed", tree, "", {"-d", "arc.tgz", "dir", "x\n"}, 0, "", "", {"y"}},
        {"names not found", tree, "", {"-d", "arc.tgz", "nothing", "y", "no\tpe", "Y"}, 0, "",
         "zotar: no\\tpe: not found in archive\nzotar: nothing: not found in archive\n", {"dir", "dir/f", "x\n"}},
        {"a parent counts as found", deep, "", {"-dv", "arc.tgz", "p/q"}, 0, "- p/q/r\n", "", {"s"}},
        {"update, listed", pair, "echo a > a && mkdir d && echo x > d/x", {"-v", "-u", "arc.tgz", "a", "d"}, 0,
         "- a\n- d/\n- d/x\n+ a\n+ d/\n+ d/x\n", "", {"b", "a", "d", "d/x"}},
        {"update, nothing old", pair, "echo n > n", {"-uv", "arc.tgz", "n"}, 0, "+ n\n", "", {"a", "d", "d/x", "b", "n"}},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// What tar hands back is checked as it passes: a damaged or unfinished
// archive from it fails the update and leaves the archive as it was.
TEST_F(EditRules, UpdateRefusesIncompleteTarOutput)
{
    Write("new", std::string(1000, 'n'));
    Shell("tar -cf real.tar new && head -c 700 real.tar > partial.bin && head -c 1536 real.tar > noend.bin && "
          "mkdir -p bin/nothing bin/garbage bin/partial bin/noend bin/whole");
    const std::pair<const char*, std::string> fakes[] = {
        {"nothing", "exit 0"},
        {"garbage", "yes garbage | head -c 4096"},
        {"partial", "cat " + Quote(Path("partial.bin"))},
        {"noend", "cat " + Quote(Path("noend.bin"))},
        // A real tar reads every name zotar gives it; one that stops early
        // fails the update.
        {"whole", "cat > /dev/null; cat " + Quote(Path("real.tar"))},
    };
    for (const auto& [dir, body] : fakes) {
        Write(std::string("bin/") + dir + "/tar", "#!/bin/sh\n" + body + "\n");
        Shell(std::string("chmod +x bin/") + dir + "/tar");
    }
    const std::string fixture = "save(archive([member('old', b'1')]))\n";
    const std::string incomplete = "zotar: tar produced an incomplete archive\n";
    auto path = [&](const char* dir) { return "PATH=" + Path(std::string("bin/") + dir) + ":$PATH"; };
    const TEditCase table[] = {
        {"tar writes nothing", fixture, "", {"-u", "arc.tgz", "new"}, 1, "", incomplete, {}, path("nothing")},
        {"tar writes garbage", fixture, "", {"-u", "arc.tgz", "new"}, 1, "", incomplete, {}, path("garbage")},
        {"tar stops inside a member", fixture, "", {"-u", "arc.tgz", "new"}, 1, "", incomplete, {}, path("partial")},
        {"tar writes no end marker", fixture, "", {"-u", "arc.tgz", "new"}, 1, "", incomplete, {}, path("noend")},
        {"tar writes a whole archive", fixture, "", {"-v", "-u", "arc.tgz", "new"}, 0, "+ new\n", "", {"old", "new"},
         path("whole")},
    };
    for (const TEditCase& c : table)
        Check(c);
}

// A name of four million components and a list of a million names: both
// must finish (they once took time that grew with the square of their
// size); every name of the list is reported as not found.
TEST_F(EditRules, DeepNameAndLongListFinish)
{
    const std::string fixture = "save(archive([member('a/' * (4 << 20) + 'f', b'deep'), member('keep', b'k')]))\n";
    testutil::WriteFile(Path("fx.py"), std::string(kFixtureHelpers) + fixture);
    Shell("python3 fx.py && gzip -1 -n -c arc.tar > deep.tgz");
    Shell("python3 -c \"import sys; sys.stdout.write(''.join('dir%d/file\\n' % i for i in range(1000000)))\" > list");
    struct TCase
    {
        const char* what;
        const char* name;
        const char* notFound;  // lines on standard error
        size_t members;
    };
    const TCase table[] = {
        {"deep name kept", "a/a/b", "1000001\n", 2},
        {"deep name dropped by its parent", "a/A/a", "1000000\n", 1},
    };
    for (const TCase& c : table) {
        SCOPED_TRACE(c.what);
        Shell("cp deep.tgz arc.tgz");
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && timeout 300 " + ZOTAR_BINARY + " -d arc.tgz @list " +
                               c.name + " 2>err; echo $?; wc -l < err");
        EXPECT_EQ("0\n" + std::string(c.notFound), r.out);
        const std::string listing = Members("arc.tgz");
        size_t lines = 0;
        for (char ch : listing)
            lines += ch == '\n';
        EXPECT_EQ(c.members, lines);
        EXPECT_NE(std::string::npos, listing.find(Hex("keep")));
    }
}

}  // namespace
}  // namespace cli
