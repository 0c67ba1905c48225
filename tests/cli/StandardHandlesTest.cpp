// zotar started with standard input, output or error closed: no descriptor
// of its own takes their place, and what needs a closed one is refused.
#include "CliTest.h"

namespace cli {
namespace {

class StandardHandles : public CliTest
{
protected:
    void SetUp() override
    {
        MakeTree();
        MakeArchive("arc.tgz", kGzip);
    }

    // zotar with `redirections` after its arguments, standard error into
    // err unless they close it; a run that hangs is killed. The exit status.
    int Run(const std::string& args, const std::string& redirections)
    {
        Shell("rm -f err out");
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && { timeout -s KILL 30 " + ZOTAR_BINARY + " " + args +
                               " 2>err " + redirections + "; echo $?; }");
        return std::stoi(r.out);
    }

    std::string Names() { return Shell("tar -tzf arc.tgz | sort"); }
};

// What would read from a closed standard input (the archive in pipe mode,
// names from "@-") or write the archive to a closed standard output is
// refused before anything is read: before, the signal watcher's descriptor
// took the place of standard input and zotar waited on it for good.
TEST_F(StandardHandles, ClosedEndsThatAreNeededAreRefused)
{
    const std::string inputClosed = "zotar: standard input is closed\n";
    const struct
    {
        const char* args;
        const char* redirections;
        std::string message;
    } cases[] = {
        {"-d - src/a.txt", "<&- >out", inputClosed},
        {"-u - src/a.txt", "<&- >out", inputClosed},
        {"-d arc.tgz @-", "<&-", inputClosed},
        {"-u arc.tgz --files-from=-", "<&-", inputClosed},
        {"-u arc.tgz --files-from -", "<&-", inputClosed},
        {"-d - src/a.txt", "<arc.tgz >&-", "zotar: standard output is closed; the archive would be lost\n"},
    };
    const std::string before = Read("arc.tgz");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.redirections);
        EXPECT_EQ(Run(c.args, c.redirections), 1);
        EXPECT_EQ(Read("err"), c.message);
        EXPECT_EQ(Exists("out") ? Read("out") : "", "");
        EXPECT_TRUE(Read("arc.tgz") == before);
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
    }
}

// Where the closed ones are not needed the edit runs as usual: the -v lines
// and messages (a name not found, the other hard link) go nowhere, the
// update's tar gets /dev/null, and nothing lands in the new archive.
TEST_F(StandardHandles, EditsRunWithAllThreeClosed)
{
    Shell("ln arc.tgz second");
    const struct
    {
        const char* args;
        const char* name;  // the member removed, or stored afresh at the end
    } cases[] = {
        {"-v -d arc.tgz src/a.txt missing", "src/a.txt"},
        {"-v -d --keep-compressed arc.tgz src/one missing", "src/one"},
        {"-v -u arc.tgz src/zero", "src/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string expected = ListingWithout(Listing("arc.tgz", kGzip), c.name);
        const bool update = std::string(c.args).find("-u") != std::string::npos;
        EXPECT_EQ(Run(c.args, "<&- >&- 2>&-"), 0);
        std::string listing = Listing("arc.tgz", kGzip);
        if (update) {
            EXPECT_EQ(listing.compare(0, expected.size(), expected), 0) << listing;
            EXPECT_NE(listing.find(c.name, expected.size()), std::string::npos) << listing;
        } else {
            EXPECT_EQ(listing, expected);
        }
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
    }
}

}  // namespace
}  // namespace cli
