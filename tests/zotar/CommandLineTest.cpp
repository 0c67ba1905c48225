// The command line: switches, names, list files and long options.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "common/TestUtil.h"

namespace {

struct Parsed
{
    EParseResult result;
    TParameters::EOperation operation;
    TParameters::ECompressor compressor;
    std::string archive;
    std::vector<std::string> names;
    std::string messages;
};

Parsed Parse(std::vector<std::string> args)
{
    std::vector<const char*> argv{"zotar"};
    for (auto& a : args)
        argv.push_back(a.c_str());
    TParameters params;
    testing::internal::CaptureStderr();
    Parsed p;
    p.result = ParseArguments(static_cast<int>(argv.size()), argv.data(), params);
    p.messages = testing::internal::GetCapturedStderr();
    p.operation = params.operation;
    p.compressor = params.compressor;
    p.archive = params.archive.str();
    for (int i = 0; i < params.names.GetCount(); i++)
        p.names.push_back(params.names.Get(i)->str());
    return p;
}

using P = TParameters;

struct Case
{
    std::vector<std::string> args;
    EParseResult result;
    P::EOperation operation;
    P::ECompressor compressor;
    std::string archive;
    std::vector<std::string> names;
    std::string messages;
};

TEST(CommandLine, ArgumentTable)
{
    const Case cases[] = {
        {{}, parseRun, P::opNone, P::cmpGzip, "", {}, ""},
        {{"a.tgz", "x"}, parseRun, P::opNone, P::cmpGzip, "a.tgz", {"x"}, ""},
        {{"-d", "a.tgz", "x", "y"}, parseRun, P::opDelete, P::cmpGzip, "a.tgz", {"x", "y"}, ""},
        {{"-ub", "a.tbz"}, parseRun, P::opUpdate, P::cmpBZip2, "a.tbz", {}, ""},
        {{"-du", "-bx", "a"}, parseRun, P::opUpdate, P::cmpXz, "a", {}, ""},
        {{"-xd", "arc.txz", "a"}, parseRun, P::opDelete, P::cmpXz, "arc.txz", {"a"}, ""},
        {{"arc.txz", "a", "-dx"}, parseRun, P::opDelete, P::cmpXz, "arc.txz", {"a"}, ""},
        {{"-", "a"}, parseRun, P::opNone, P::cmpGzip, "a", {}, ""},
        {{"--", "--verbose", "--=x", "--foo=bar", "-d", "a"}, parseRun, P::opDelete, P::cmpGzip, "a", {}, ""},
        {{"-D"}, parseFailed, P::opNone, P::cmpGzip, "", {}, "Unknown switch value: D\n"},
        // The rest of a bad group is still read, each bad letter reported;
        // the arguments after it are not examined.
        {{"-dqz", "arc.tgz"}, parseFailed, P::opDelete, P::cmpGzip, "", {},
         "Unknown switch value: q\nUnknown switch value: z\n"},
        // Every spelling is kept, a repeated one once; the order ignores
        // case, and spellings equal but for case stand in byte order.
        {{"a", "b", "dir/a", "Dir/A", "C", "b"}, parseRun, P::opNone, P::cmpGzip, "a", {"b", "C", "Dir/A", "dir/a"},
         ""},
        // An empty argument leaves the archive name unset; after it, an
        // empty argument is an empty name.
        {{"", "a", ""}, parseRun, P::opNone, P::cmpGzip, "a", {""}, ""},
        {{"--help", "-d", "a"}, parseHelp, P::opNone, P::cmpGzip, "", {}, ""},
        {{"-d", "a", "--HELP"}, parseHelp, P::opDelete, P::cmpGzip, "a", {}, ""},
        {{"--Version"}, parseVersion, P::opNone, P::cmpGzip, "", {}, ""},
        {{"--help=x", "--helpme"}, parseRun, P::opNone, P::cmpGzip, "", {}, ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (auto& a : c.args)
            label += "[" + a + "]";
        SCOPED_TRACE(label);
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.operation, c.operation);
        EXPECT_EQ(p.compressor, c.compressor);
        EXPECT_EQ(p.archive, c.archive);
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.messages, c.messages);
    }
}

TEST(CommandLine, ListFiles)
{
    testutil::TempDir dir;
    std::string longLine(5000, 'n');
    testutil::WriteFile(dir / "list", "one\r\n-dash\r\n@at\n\nsp ace \n" + longLine + "\nlast");
    testutil::WriteFile(dir / "a=b", "fromeq\n");

    Parsed p = Parse({"arc", "@" + dir / "list", "--FILES-FROM=" + dir / "a=b", "plain"});
    EXPECT_EQ(p.result, parseRun);
    EXPECT_EQ(p.archive, "arc");
    // A line of more than 4095 characters comes as two names.
    std::vector<std::string> expected{"",   "-dash", "@at", "fromeq", "last", longLine.substr(0, 4095),
                                      longLine.substr(4095), "one", "plain", "sp ace "};
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return EstringCompare(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(p.names, expected);
}

TEST(CommandLine, ListFileNeverSuppliesTheArchive)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "list", "first\n");
    Parsed p = Parse({"@" + dir / "list", "arc"});
    EXPECT_EQ(p.archive, "arc");
    EXPECT_EQ(p.names, std::vector<std::string>{"first"});
}

TEST(CommandLine, MissingListFilesStopTheParse)
{
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--files-from", "-d"}, "Error opening list file '': No such file or directory (2)\n"},
        {{"--files-from=", "-d"}, "Error opening list file '': No such file or directory (2)\n"},
        {{"@/nonexistent/zotar-list", "-d"},
         "Error opening list file '/nonexistent/zotar-list': No such file or directory (2)\n"},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, parseFailed);
        EXPECT_EQ(p.messages, c.message);
        EXPECT_EQ(p.operation, P::opNone) << "arguments after the failing one were read";
    }
}

TEST(CommandLine, CodePageTranslationLeavesNamesUnchanged)
{
    const char* texts[] = {"", "plain", "\xe4\xf6\xfc bytes", "dir/sub\\x"};
    for (const char* t : texts)
        EXPECT_STREQ(CommandLineToFnString(Estring(t)).str(), t);
}

}  // namespace
