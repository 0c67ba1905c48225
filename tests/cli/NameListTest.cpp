// List files end to end: any number of names, lines of any length, CRLF
// line ends, standard input, and lists that cannot be read.
#include <string>

#include "CliTest.h"

namespace cli {
namespace {

class NameList : public CliTest
{
protected:
    void SetUp() override
    {
        MakeTree();
        Shell("tar -czf arc.tgz src/a.txt src/one src/zero");
    }
    std::string Names() { return Shell("tar -tzf arc.tgz"); }
};

// Far more names than fit on a command line all reach tar and are stored.
TEST_F(NameList, FortyThousandNamesFromAListFile)
{
    Shell("mkdir many && seq -f 'many/f%05g' 1 40000 > list && cd many && seq -f 'f%05g' 1 40000 | xargs touch");
    auto r = Zotar("-u arc.tgz @list");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Names() == "src/a.txt\nsrc/one\nsrc/zero\n" + Read("list"));
}

// A line longer than any buffer is one name: here no member has it, and
// its tail (a member's name) must not be taken for a name of its own.
TEST_F(NameList, LongLineIsOneName)
{
    Write("list", std::string(4095, 'x') + "src/a.txt\nsrc/one\n" + std::string(5000, 'y') + "\n");
    auto r = Zotar("-d arc.tgz @list");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names(), "src/a.txt\nsrc/zero\n");
}

// Empty lines (also those of a CRLF list) name nothing: a delete and an
// update skip them, as tar -T does, and say nothing about them.
TEST_F(NameList, EmptyLinesAreSkipped)
{
    Write("list", "\nsrc/one\n\n\r\nsrc/zero\n\n");
    for (const char* op : {"-d", "-u"}) {
        SCOPED_TRACE(op);
        auto r = Zotar(std::string(op) + " arc.tgz @list");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
    }
    EXPECT_EQ(Names(), "src/a.txt\nsrc/one\nsrc/zero\n");
    auto r = Zotar("-d arc.tgz @-", "printf '\\n\\nsrc/one\\n\\n' |");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Names(), "src/a.txt\nsrc/zero\n");
}

// "@-" and "--files-from=-" read the names from standard input, CRLF line
// ends included; a list file really named "-" is reached as "./-".
TEST_F(NameList, StandardInputAndAFileNamedDash)
{
    for (const char* option : {"@-", "--files-from=-"}) {
        SCOPED_TRACE(option);
        Write("src/one", std::string("one from ") + option);
        auto r = Zotar(std::string("-u arc.tgz ") + option, "printf 'src/one\\r\\nsrc/b511\\r\\n' |");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(Names(), "src/a.txt\nsrc/zero\nsrc/b511\nsrc/one\n");
        EXPECT_EQ(Shell("tar -xzOf arc.tgz src/one"), std::string("one from ") + option);
    }
    Write("-", "src/zero\n");
    auto r = Zotar("-u arc.tgz @./-", "</dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Names(), "src/a.txt\nsrc/b511\nsrc/one\nsrc/zero\n");
}

// A list that cannot be read to its end, or holds a NUL byte, ends the run
// before anything is touched, whatever names came before the fault.
TEST_F(NameList, UnreadableListsChangeNothing)
{
    Shell("mkdir listdir && printf 'src/a.txt\\n\\0src/one\\n' > nul");
    const std::string before = Read("arc.tgz");
    const struct
    {
        std::string args;
        std::string message;
    } cases[] = {
        {"-d arc.tgz @listdir", "zotar: Error reading list file 'listdir': Is a directory (21)\n"},
        {"-u arc.tgz --files-from=listdir", "zotar: Error reading list file 'listdir': Is a directory (21)\n"},
        {"-d arc.tgz src/one @nul", "zotar: List file 'nul' contains a NUL byte\n"},
        {"-d arc.tgz @/dev/zero", "zotar: List file '/dev/zero' contains a NUL byte\n"},
        {"-d arc.tgz @/dev/urandom", "zotar: List file '/dev/urandom' contains a NUL byte\n"},
        {"-d arc.tgz @-", "zotar: List file '-' contains a NUL byte\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = Zotar(c.args, "printf 'src/one\\n\\0' |");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.message);
        EXPECT_TRUE(Read("arc.tgz") == before);
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
    }
}

}  // namespace
}  // namespace cli
