// zotar -u end to end: old members dropped, tar's output appended.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CliTest.h"

namespace cli {
namespace {

class Update : public CliTest
{
protected:
    // The names of an archive's members in order, one per line.
    std::string Names(const std::string& archive, const Compressor& c = kGzip)
    {
        return Shell(std::string(c.decompress) + " " + Quote(archive) + " | tar -tf -");
    }

    // Each member's exact name and data, each ended by a NUL, as Python's
    // tarfile reads them (GNU tar's listing would escape the names).
    std::string Members(const std::string& archive)
    {
        Write("members.py", "import sys, tarfile\n"
                            "t = tarfile.open(sys.argv[1])\n"
                            "for m in t:\n"
                            "    data = t.extractfile(m).read() if m.isfile() else b''\n"
                            "    sys.stdout.buffer.write(m.name.encode('utf-8', 'surrogateescape') + b'\\0' + data + b'\\0')\n");
        return Shell("python3 members.py " + Quote(archive));
    }
};

// The new archive holds the kept old members byte for byte, in their order,
// followed by exactly what tar -c makes of the names.
TEST_F(Update, ExactlyKeptMembersThenTarOutput)
{
    MakeTree();
    for (const Compressor* c : {&kGzip, &kBzip2, &kXz}) {
        SCOPED_TRACE(c->label);
        Shell("tar -cf - src/a.txt src/b513 src/dir src/one | " + std::string(c->compress) + " > arc");
        std::string kept = Shell("tar --record-size=512 -cf - src/a.txt src/one | head -c -1024");
        Write("src/dir/x", "changed on disk\n");
        Write("src/dir/new", "new file\n");
        auto r = Zotar(std::string(c->zotarSwitch) + " -u arc src/dir src/b513");
        ASSERT_EQ(r.status, 0) << r.output;
        std::string appended = Shell("tar -f - -c src/b513 src/dir");
        EXPECT_TRUE(Decompressed("arc", *c) == kept + appended) << Names("arc", *c);
        Shell("mkdir -p out && " + std::string(c->decompress) + " arc | tar -xf - -C out && cmp out/src/dir/x src/dir/x");
        Shell("rm -rf out src/dir/new");
    }
}

TEST_F(Update, NewNameAppendedAndExistingNameMovedToTheEnd)
{
    MakeTree();
    Shell("tar -czf arc.tgz src/a.txt src/one src/zero");
    Write("src/fresh", "fresh\n");
    auto r = Zotar("-u arc.tgz src/fresh");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names("arc.tgz"), "src/a.txt\nsrc/one\nsrc/zero\nsrc/fresh\n");
    Write("src/one", "one, rewritten");
    r = Zotar("-u arc.tgz src/one");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names("arc.tgz"), "src/a.txt\nsrc/zero\nsrc/fresh\nsrc/one\n");
    EXPECT_EQ(Shell("tar -xzOf arc.tgz src/one"), "one, rewritten");
}

// The members an update appends are packed the way the old archive was
// written: pax format keeps precise times, and attributes and ACLs the
// archive stores are stored for the new members too; an old GNU archive
// stays GNU.
TEST_F(Update, AppendedMembersFollowTheArchivesFormat)
{
    auto probe = testutil::Run("cd " + Quote(tmp.path()) +
                               " && touch probe && setfattr -n user.probe -v 1 probe && setfacl -m u:65534:r probe");
    if (probe.status != 0)
        GTEST_SKIP() << "the file system keeps no user attributes or ACLs: " << probe.out;
    Write("py", "import sys, tarfile\n"
                "for m in tarfile.open(sys.argv[1]):\n"
                "    keys = sorted(k for k in m.pax_headers if k.startswith('SCHILY.') or k == 'mtime')\n"
                "    print(m.name, tarfile.PAX_FORMAT if m.pax_headers else '-', ' '.join(keys))\n");
    struct TCase
    {
        const char* what;
        const char* options;  // how the old archive was made
        const char* expected;
    };
    const TCase table[] = {
        {"pax with attributes", "--format=posix --xattrs", "f 2 SCHILY.xattr.user.tag mtime\n"},
        {"pax with ACLs", "--format=posix --acls", "f 2 SCHILY.acl.access mtime\n"},
        {"pax alone", "--format=posix", "f 2 mtime\n"},
        {"GNU", "--format=gnu", "f - \n"},
    };
    for (const TCase& c : table) {
        SCOPED_TRACE(c.what);
        const bool acl = strstr(c.options, "acls") != nullptr;
        Shell("rm -rf x && mkdir x && echo v1 > x/f && " +
              std::string(acl ? "setfacl -m u:65534:r x/f" : "setfattr -n user.tag -v keep x/f") + " && tar " +
              c.options + " -czf a.tgz -C x f");
        Shell("echo v2 > x/f && touch -d '2020-01-02 03:04:05.25' x/f");
        auto r = Zotar("-u -C x a.tgz f");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(c.expected, Shell("python3 py a.tgz"));
    }
}

// Case-variant names: every spelling given reaches tar, in case-insensitive
// order; an old member that a name matches only in another case stays
// while a file of its own name is there, and goes when none is.
TEST_F(Update, CaseVariantsAndOrder)
{
    MakeTree();
    Write("src/A.TXT", "upper\n");
    Write("src/B", "b\n");
    Write("src/Gone", "gone\n");
    Shell("tar -czf arc.tgz src/a.txt src/A.TXT src/one src/Gone && mv src/Gone src/gone");
    auto r = Zotar("-u arc.tgz src/one src/a.txt src/B src/gone");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names("arc.tgz"), "src/A.TXT\nsrc/a.txt\nsrc/B\nsrc/gone\nsrc/one\n");
    r = Zotar("-u arc.tgz src/A.TXT src/a.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names("arc.tgz"), "src/B\nsrc/gone\nsrc/one\nsrc/A.TXT\nsrc/a.txt\n");
}

TEST_F(Update, DataAfterTheOldEndMarkerIsDropped)
{
    MakeTree();
    Shell("tar -cf first.tar src/a.txt && tar -cf second.tar src/one && cat first.tar second.tar | gzip > arc.tgz");
    auto r = Zotar("-u arc.tgz src/zero");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Shell("gzip -dc arc.tgz | tar -tif -"), "src/a.txt\nsrc/zero\n");
}

// Every name reaches tar as one argument, whatever it holds, and a name
// that looks like an option is stored as a file, never acted on.
TEST_F(Update, AwkwardAndHostileNames)
{
    const std::string names[] = {
        "my notes.txt", "100%", "a&b", "c+d", "-dash", "quote\"d", "back\\slash", "trail\\",
        "--checkpoint=1", "--checkpoint-action=exec=touch PWNED", "-T/etc/passwd", "tab\there",
    };
    Shell("mkdir -p -- -T/etc");
    std::string list;
    for (const std::string& n : names) {
        Write(n, "content of " + n);
        list += n + "\n";
    }
    Write("list", list);
    Shell("tar -czf arc.tgz list");
    auto r = Zotar("-u arc.tgz @list");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Exists("PWNED"));
    Shell("mkdir out && tar -xzf arc.tgz -C out");
    for (const std::string& n : names)
        EXPECT_EQ(testutil::ReadFile(Path("out/" + n)), "content of " + n) << n;
    std::string listing = Names("arc.tgz");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1 + std::size(names)) << listing;
}

// Names on the command line and in lists reach tar byte for byte: a
// backslash sequence is not unquoted ('a\101' is not "aA"), a line feed
// stays inside its name, and a name beginning with '-' is a file, never an
// option.
TEST_F(Update, NamesReachTarVerbatim)
{
    const std::string onCommandLine[] = {"a\\101", "a\nb", "\\"};
    const std::string inList[] = {"-dash", "--checkpoint-action=exec=touch PWNED", "-f"};
    std::string args = "-u arc.tgz @list";
    std::vector<std::string> all;
    for (const std::string& n : onCommandLine) {
        args += " " + Quote(n);
        all.push_back(n);
    }
    std::string list;
    for (const std::string& n : inList) {
        list += n + "\n";
        all.push_back(n);
    }
    for (const std::string& n : all)
        Write(n, "content of " + n);
    Write("list", list);
    Write("aA", "what unquoting would store");
    Shell("tar -czf arc.tgz aA");
    auto r = Zotar(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(Exists("PWNED"));
    // No name has a capital letter: the set's case-blind order is byte order.
    std::sort(all.begin(), all.end());
    std::string expected = std::string("aA") + '\0' + "what unquoting would store" + '\0';
    for (const std::string& n : all)
        expected += n + '\0' + "content of " + n + '\0';
    EXPECT_EQ(Members("arc.tgz"), expected);
}

// A symbolic link named without a trailing slash is stored as the link, so
// one that leads to the archive's own directory holds nothing of it.
TEST_F(Update, LinkToTheArchivesDirectoryIsStoredAsALink)
{
    MakeTree();
    Shell("tar -czf arc.tgz src/a.txt && ln -s . here");
    auto r = Zotar("-u arc.tgz here");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Shell("tar -tvzf arc.tgz | cut -c1"), "-\nl\n");
    EXPECT_EQ(Names("arc.tgz"), "src/a.txt\nhere\n");
}

// -C DIR: tar packs from DIR, while the archive and the list file are found
// from where zotar was started, whichever spelling of the option is used.
TEST_F(Update, DirectoryOptionFromAnotherWorkingDirectory)
{
    MakeTree();
    Shell("mkdir work && printf 'one\\nb511\\n' > work/list");
    for (const char* option : {"-C ../src", "--directory=../src", "--directory ../src"}) {
        SCOPED_TRACE(option);
        Shell("tar -czf arc.tgz -C src a.txt one");
        Write("src/one", std::string("one, rewritten for ") + option);
        auto r = testutil::Run("cd " + Quote(Path("work")) + " && " + ZOTAR_BINARY + " -u ../arc.tgz " + option +
                               " @list 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Names("arc.tgz"), "a.txt\nb511\none\n");
        EXPECT_EQ(Shell("tar -xzOf arc.tgz one"), std::string("one, rewritten for ") + option);
        EXPECT_FALSE(Exists("work/arc.tgz") || Exists("src/arc.tgz.tmp") || Exists("arc.tgz.tmp"));
    }
}

class UpdateFailures : public CliTest
{
protected:
    void SetUp() override
    {
        MakeTree();
        MakeArchive("arc.tgz", kGzip);
        before = Read("arc.tgz");
    }
    void ExpectUnchanged(const ZotarResult& r, const std::string& message)
    {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        EXPECT_TRUE(Read("arc.tgz") == before);
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
    }
    std::string before;
};

TEST_F(UpdateFailures, NameMissingOnDisk)
{
    ExpectUnchanged(Zotar("-u arc.tgz src/a.txt no-such-file"), "tar failed with exit status 2");
}

TEST_F(UpdateFailures, TarNotOnPath)
{
    Shell("mkdir emptybin");
    ExpectUnchanged(Zotar("-u arc.tgz src/a.txt", "PATH=" + Path("emptybin")),
                    "Unable to start tar: No such file or directory (2)");
}

TEST_F(UpdateFailures, TarKilledBySignal)
{
    Shell("mkdir fakebin && printf '#!/bin/sh\\nprintf partial\\nkill -9 $$\\n' > fakebin/tar && chmod +x fakebin/tar");
    ExpectUnchanged(Zotar("-u arc.tgz src/a.txt", "PATH=" + Path("fakebin") + ":$PATH"),
                    "tar was ended by signal 9");
}

// An update that would store the archive, or the temporary file that is to
// replace it, inside the new archive is refused before anything is created,
// however the name spells the path: real paths are compared, as tar finds
// the name (below -C's directory).
TEST_F(UpdateFailures, ArchiveInsideANameIsRefused)
{
    Shell("ln -s . here && mkdir -p elsewhere && ln -s .. elsewhere/up");
    const std::string self = Shell("basename \"$PWD\"");
    const struct
    {
        std::string args;
        std::string held;
        std::string name;
    } cases[] = {
        {".", "arc.tgz", "."},
        {"src/a.txt src/..", "arc.tgz", "src/.."},
        {Quote(tmp.path()), "arc.tgz", tmp.path()},
        {"../" + self.substr(0, self.size() - 1), "arc.tgz", "../" + self.substr(0, self.size() - 1)},
        {"here/", "arc.tgz", "here/"},
        {"elsewhere/up/", "arc.tgz", "elsewhere/up/"},
        {"-C here .", "arc.tgz", "."},
        {"-C src ..", "arc.tgz", ".."},
        {"/", "arc.tgz", "/"},
        {"arc.tgz", "arc.tgz", "arc.tgz"},
        {"here/arc.tgz.tmp", "arc.tgz.tmp", "here/arc.tgz.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ExpectUnchanged(Zotar("-u arc.tgz " + c.args),
                        "zotar: " + c.held + " lies inside " + c.name + "; it cannot be stored in itself\n");
    }
}

TEST_F(UpdateFailures, DirectoryThatCannotBeEntered)
{
    ExpectUnchanged(Zotar("-u arc.tgz -C nodir src"),
                    "zotar: cannot change to directory nodir: No such file or directory (2)\n");
    ExpectUnchanged(Zotar("-u arc.tgz -C src/a.txt src"),
                    "zotar: cannot change to directory src/a.txt: Not a directory (20)\n");
    ExpectUnchanged(Zotar("-d arc.tgz -C src a.txt"), "zotar: --directory works with -u only\n");
}

}  // namespace
}  // namespace cli
