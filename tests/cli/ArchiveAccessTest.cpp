// How zotar finds, checks and replaces the archive: nothing touched before
// the archive is open, links followed to the file they name, hard links and
// read-only archives, another user's files, and the file-size limit.
#include <unistd.h>

#include "CliTest.h"

namespace cli {
namespace {

const uid_t kNobody = 65534;

class ArchiveAccess : public CliTest
{
protected:
    // Every entry below the test folder with its kind, mode, size, link
    // target and content checksum: equal before and after means untouched.
    std::string Snapshot()
    {
        return Shell("find . -printf '%p %y %m %s %l\\n' | sort && find . -type f -readable -exec md5sum {} + | sort");
    }

    // Shell words that run zotar as a user other than root: nobody when the
    // tests run as root (the folder is then opened to nobody), else the
    // tests' own user.
    std::string NotRoot(const std::string& groups = "--clear-groups")
    {
        if (geteuid() != 0)
            return "";
        Shell("chmod 755 " + Quote(tmp.path()));
        return "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) + " " + groups +
               " --";
    }

    // A folder that the user of NotRoot may write.
    void MakeSharedFolder(const std::string& dir)
    {
        Shell("mkdir -p " + dir + " && chmod 777 " + dir);
    }

    std::string Names(const std::string& archive) { return Shell("tar -tzf " + Quote(archive) + " | sort"); }
};

// The archive cannot be opened as a regular file: the message as always,
// exit 1, and no file created, removed or changed, not even one that the
// temporary file's name would have hit.
TEST_F(ArchiveAccess, NothingTouchedWhenTheArchiveCannotBeOpened)
{
    Shell("mkdir dir && mkfifo fifo && ln -s nowhere dangling && ln -s loop2 loop1 && ln -s loop1 loop2");
    for (const char* name : {"notes.tmp", ".tmp", "dir.tmp", "nowhere.tmp", "fifo.tmp", "loop1.tmp"})
        Write(name, std::string("a file of the user's: ") + name);
    const std::string missing = "Error reading input: No such file or directory (2)";
    const struct
    {
        const char* args;
        std::string message;
    } cases[] = {
        {"-d notes src/a", missing},
        {"-u notes src/a", missing},
        {"-d", missing},
        {"-u", missing},
        {"-dx", missing},
        {"-d dir src/a", "Error reading input: Is a directory (21)"},
        {"-u dir src/a", "Error reading input: Is a directory (21)"},
        {"-d dangling src/a", missing},
        {"-u dangling src/a", missing},
        {"-d loop1 src/a", "Error reading input: Too many levels of symbolic links (40)"},
        {"-d fifo src/a", "zotar: fifo is not a regular file\n"},
        {"-u fifo src/a", "zotar: fifo is not a regular file\n"},
    };
    const std::string before = Snapshot();
    for (const auto& c : cases) {
        auto r = Zotar(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.output, c.message) << c.args;
        EXPECT_EQ(Snapshot(), before) << c.args;
    }
}

TEST_F(ArchiveAccess, UnreadableArchiveTouchesNothing)
{
    MakeTree();
    std::string asUser = NotRoot();
    MakeSharedFolder("shared");
    MakeArchive("shared/arc.tgz", kGzip);
    Write("shared/arc.tgz.tmp", "a file of the user's");
    Shell("chmod 000 shared/arc.tgz");
    const std::string before = Snapshot();
    for (const char* op : {"-d", "-u"}) {
        auto r = Zotar(std::string(op) + " shared/arc.tgz src/a.txt", asUser);
        EXPECT_EQ(r.status, 1) << op;
        EXPECT_EQ(r.output, "Error reading input: Permission denied (13)") << op;
        EXPECT_EQ(Snapshot(), before) << op;
    }
}

// The folder may be writable: the archive itself is not, so it is not the
// user's to replace.
TEST_F(ArchiveAccess, ReadOnlyArchiveRefused)
{
    MakeTree();
    std::string asUser = NotRoot();
    MakeSharedFolder("shared");
    MakeArchive("shared/arc.tgz", kGzip);
    if (geteuid() == 0)
        Shell("chown " + std::to_string(kNobody) + " shared/arc.tgz");
    Shell("chmod 444 shared/arc.tgz");
    const std::string before = Snapshot();
    for (const char* op : {"-d", "-u"}) {
        auto r = Zotar(std::string(op) + " shared/arc.tgz src/a.txt", asUser);
        EXPECT_EQ(r.status, 1) << op;
        EXPECT_EQ(r.output, "Error writing output: Permission denied (13)") << op;
        EXPECT_EQ(Snapshot(), before) << op;
    }
    // Writable again, the same user's edit goes through.
    Shell("chmod 644 shared/arc.tgz");
    auto r = Zotar("-d shared/arc.tgz src/a.txt", asUser);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names("shared/arc.tgz").find("src/a.txt"), std::string::npos);
}

// The archive may be written but its folder may not: ARCHIVE.tmp cannot be
// made, which is said, naming both, before anything is created (the folder
// of the file itself when the name is a link).
TEST_F(ArchiveAccess, FolderThatTakesNoTemporaryFile)
{
    MakeTree();
    std::string asUser = NotRoot();
    MakeSharedFolder("shared");
    const std::string folder = "read\tonly";  // printed escaped, as -v prints names
    Shell("mkdir " + Quote(folder));
    MakeArchive(folder + "/arc.tgz", kGzip);
    Shell("chmod 666 " + Quote(folder + "/arc.tgz") + " && chmod 555 " + Quote(folder) + " && ln -s " +
          Quote("../" + folder + "/arc.tgz") + " shared/link");
    const std::string before = Snapshot();
    const struct
    {
        std::string name;
        std::string shown;  // the folder in the message
    } names[] = {{folder + "/arc.tgz", "read\\tonly"}, {"shared/link", "shared/../read\\tonly"}};
    for (const char* op : {"-d", "-u"}) {
        for (const auto& n : names) {
            SCOPED_TRACE(std::string(op) + " " + n.name);
            auto r = Zotar(std::string(op) + " " + Quote(n.name) + " src/a.txt", asUser);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, "zotar: cannot create arc.tgz.tmp in " + n.shown + ": Permission denied (13)\n");
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

// A name that is a link, or a chain of them, edits the file at the end: the
// temporary file is made beside that file, and every link stays as it was.
TEST_F(ArchiveAccess, SymbolicLinksLeadToTheFileEdited)
{
    MakeTree();
    Shell("mkdir -p store/deep links");
    const struct
    {
        const char* link;
        std::string target;  // what the link holds; "" for the absolute path
    } cases[] = {
        {"rel", "store/deep/arc.tgz"},
        {"abs", ""},
        {"links/up", "../store/deep/arc.tgz"},
        {"chain", "links/hop"},  // chain -> links/hop -> ../rel -> store/deep/arc.tgz
    };
    Shell("ln -s ../rel links/hop");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        MakeArchive("store/deep/arc.tgz", kGzip);
        std::string target = c.target.empty() ? Path("store/deep/arc.tgz") : c.target;
        Shell("rm -f " + std::string(c.link) + " && ln -s " + Quote(target) + " " + c.link);
        const std::string links = Shell("find . -type l -printf '%p %l\\n' | sort");

        auto r = Zotar(std::string("-d ") + c.link + " src/a.txt");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(Names("store/deep/arc.tgz").find("src/a.txt"), std::string::npos);
        EXPECT_EQ(Shell("find . -type l -printf '%p %l\\n' | sort"), links);
        r = Zotar(std::string("-u ") + c.link + " src/a.txt");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(Names("store/deep/arc.tgz").find("src/a.txt"), std::string::npos);
        EXPECT_EQ(Shell("find . -type l -printf '%p %l\\n' | sort"), links);
        EXPECT_EQ(Shell("find . -name '*.tmp'"), "");

        // A delete that fails removes its temporary file beside the target.
        std::string whole = Read("store/deep/arc.tgz");
        Write("store/deep/arc.tgz", whole.substr(0, whole.size() / 2));
        r = Zotar(std::string("-d ") + c.link + " src/a.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Shell("find . -name '*.tmp'"), "");
    }
}

TEST_F(ArchiveAccess, OtherHardLinksKeepTheOldContent)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    const std::string old = Read("arc.tgz");
    Shell("ln arc.tgz second && ln arc.tgz third");
    auto r = Zotar("-d arc.tgz src/a.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "zotar: arc.tgz has 2 other hard links; they keep the old content\n");
    EXPECT_EQ(Names("arc.tgz").find("src/a.txt"), std::string::npos);
    EXPECT_TRUE(Read("second") == old && Read("third") == old);
    Shell("rm second third && ln arc.tgz only");
    r = Zotar("-d arc.tgz src/zero");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "zotar: arc.tgz has 1 other hard link; it keeps the old content\n");
    // Now alone, the archive is edited without a word.
    Shell("rm only");
    r = Zotar("-d arc.tgz src/one");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

// Another user's edit of an archive it may write: the new file is that
// user's, with the old group when the user belongs to it, and otherwise
// closed to group and others rather than opened to the user's own group.
TEST_F(ArchiveAccess, GroupKeptOrAccessNarrowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "handing the archive to another user and group needs root";
    MakeTree();
    MakeSharedFolder("shared");
    const struct
    {
        const char* groups;   // nobody's groups
        const char* message;  // "" or the warning
        const char* mode;     // of the new archive
        const char* group;
    } cases[] = {
        {"--groups=4242", "", "666", "4242"},
        {"--clear-groups",
         "zotar: cannot give the new shared/arc.tgz the group of the old one: Operation not permitted (1); group and "
         "other permissions removed\n",
         "600", "65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.groups);
        MakeArchive("shared/arc.tgz", kGzip);
        Shell("chown 0:4242 shared/arc.tgz && chmod 666 shared/arc.tgz");
        auto r = Zotar("-d shared/arc.tgz src/a.txt", NotRoot(c.groups));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, c.message);
        EXPECT_EQ(Shell("stat -c '%a %u %g' shared/arc.tgz"), std::string(c.mode) + " 65534 " + c.group + "\n");
    }
}

// zotar ignores SIGXFSZ itself: under a file-size limit the write fails
// like any other, even when the shell left the signal's action alone.
TEST_F(ArchiveAccess, FileSizeLimitIsAWriteError)
{
    MakeTree();
    Shell("head -c 300000 /dev/urandom > src/random");
    MakeArchive("arc.tgz", kGzip);
    const std::string before = Read("arc.tgz");
    for (const char* op : {"-d", "-u"}) {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && bash -c " +
                               Quote(std::string("ulimit -f 64 && exec ") + ZOTAR_BINARY + " " + op +
                                     " arc.tgz src/a.txt") +
                               " 2>&1");
        EXPECT_EQ(r.status, 1) << op;
        EXPECT_EQ(r.out, "Error writing output: File too large (27)") << op;
        EXPECT_TRUE(Read("arc.tgz") == before);
    }
}

}  // namespace
}  // namespace cli
