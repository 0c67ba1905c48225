// The command line: switches, names, list files and long options.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "BZip2Codec.h"
#include "CodecTable.h"
#include "CommandLine.h"
#include "GzipCodec.h"
#include "PlainCodec.h"
#include "RunChecks.h"
#include "XzCodec.h"
#include "ZstdCodec.h"
#include "common/TestUtil.h"

namespace {

struct Parsed
{
    EParseResult result;
    TParameters::EOperation operation;
    const TCodecRow* codec;  // -b, -x; null: none given
    std::string archive;
    std::vector<std::string> names;
    std::string messages;
    std::string directory;
    bool wildcards;
    int level;
    int threads;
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
    p.codec = params.codec;
    p.archive = params.archive.str();
    for (int i = 0; i < params.names.GetCount(); i++)
        p.names.push_back(params.names.Get(i)->str());
    p.directory = params.directory.str();
    p.wildcards = params.wildcards;
    p.level = params.level;
    p.threads = params.threads;
    return p;
}

// The arguments as one line for a trace: "[-d][a.tgz]".
std::string Label(const std::vector<std::string>& args)
{
    std::string label;
    for (const std::string& a : args)
        label += "[" + a + "]";
    return label;
}

using P = TParameters;

struct Case
{
    std::vector<std::string> args;
    EParseResult result;
    P::EOperation operation;
    const TCodecRow* codec;
    std::string archive;
    std::vector<std::string> names;
    std::string messages;
};

TEST(CommandLine, ArgumentTable)
{
    const Case cases[] = {
        {{}, parseRun, P::opNone, nullptr, "", {}, ""},
        {{"a.tgz", "x"}, parseRun, P::opNone, nullptr, "a.tgz", {"x"}, ""},
        {{"-d", "a.tgz", "x", "y"}, parseRun, P::opDelete, nullptr, "a.tgz", {"x", "y"}, ""},
        {{"-ub", "a.tbz"}, parseRun, P::opUpdate, &bzip2Codec, "a.tbz", {}, ""},
        {{"-du", "-bx", "a"}, parseRun, P::opUpdate, &xzCodec, "a", {}, ""},
        {{"-xd", "arc.txz", "a"}, parseRun, P::opDelete, &xzCodec, "arc.txz", {"a"}, ""},
        {{"arc.txz", "a", "-dx"}, parseRun, P::opDelete, &xzCodec, "arc.txz", {"a"}, ""},
        // A lone "-" is a plain argument: as the archive, pipe mode.
        {{"-", "a"}, parseRun, P::opNone, nullptr, "-", {"a"}, ""},
        {{"-d", "arc", "-"}, parseRun, P::opDelete, nullptr, "arc", {"-"}, ""},
        {{"--", "-d", "a", "--"}, parseRun, P::opDelete, nullptr, "a", {}, ""},
        {{"--", "--verbose", "-d", "a"}, parseFailed, P::opNone, nullptr, "", {},
         "zotar: unknown option --verbose (see --help)\n"},
        {{"-D"}, parseFailed, P::opNone, nullptr, "", {}, "Unknown switch value: D\n"},
        // -t lists; with an edit, in any order or group, it is refused.
        {{"-tv", "a.tgz", "x"}, parseRun, P::opList, nullptr, "a.tgz", {"x"}, ""},
        {{"a.tgz", "-t", "--wildcards", "x*"}, parseRun, P::opList, nullptr, "a.tgz", {"x*"}, ""},
        {{"-td", "a.tgz"}, parseFailed, P::opDelete, nullptr, "a.tgz", {},
         "zotar: -t cannot go with -d or -u (see --help)\n"},
        {{"-u", "a.tgz", "-t"}, parseFailed, P::opUpdate, nullptr, "a.tgz", {},
         "zotar: -t cannot go with -d or -u (see --help)\n"},
        // The rest of a bad group is still read, each bad letter reported;
        // the arguments after it are not examined.
        {{"-dqz", "arc.tgz"}, parseFailed, P::opDelete, nullptr, "", {},
         "Unknown switch value: q\nUnknown switch value: z\n"},
        // Every spelling is kept, a repeated one once; the order ignores
        // case, and spellings equal but for case stand in byte order.
        {{"a", "b", "dir/a", "Dir/A", "C", "b"}, parseRun, P::opNone, nullptr, "a", {"b", "C", "Dir/A", "dir/a"},
         ""},
        // An empty argument leaves the archive name unset; after it, an
        // empty argument is an empty name.
        {{"", "a", ""}, parseRun, P::opNone, nullptr, "a", {""}, ""},
        {{"--help", "-d", "a"}, parseHelp, P::opNone, nullptr, "", {}, ""},
        {{"-d", "a", "--HELP"}, parseHelp, P::opDelete, nullptr, "a", {}, ""},
        {{"--Version"}, parseVersion, P::opNone, nullptr, "", {}, ""},
        {{"--help=x", "--helpme"}, parseFailed, P::opNone, nullptr, "", {},
         "zotar: unknown option --help=x (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Label(c.args));
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.operation, c.operation);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.archive, c.archive);
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.messages, c.messages);
    }
}

// The long options beyond the list files, -C, and the options that only one
// operation can use (refused whatever their order).
TEST(CommandLine, OptionTable)
{
    const std::string needsDir = "zotar: option -C needs a directory\n";
    const struct
    {
        std::vector<std::string> args;
        EParseResult result;
        std::string directory;
        bool wildcards;
        std::string messages;
    } cases[] = {
        {{"-u", "-C", "dir", "a.tgz"}, parseRun, "dir", false, ""},
        {{"-u", "--directory=d=1", "a.tgz"}, parseRun, "d=1", false, ""},
        {{"--Directory", "-x", "-u"}, parseRun, "-x", false, ""},  // the value is taken as it is
        {{"-C", "one", "-C", "two", "-u"}, parseRun, "two", false, ""},
        {{"-C", "dir", "a.tgz"}, parseRun, "dir", false, ""},
        {{"-u", "-C"}, parseFailed, "", false, needsDir},
        {{"-u", "--directory"}, parseFailed, "", false, needsDir},
        {{"--directory=", "-u"}, parseFailed, "", false, needsDir},
        {{"-C", "", "-u"}, parseFailed, "", false, needsDir},
        {{"-uC", "dir"}, parseFailed, "", false,
         "zotar: option -C must stand alone, its directory in the next argument\n"},
        {{"-c"}, parseFailed, "", false, "Unknown switch value: c\n"},
        {{"-C", "dir", "a.tgz", "-d"}, parseFailed, "dir", false, "zotar: --directory works with -u only\n"},
        {{"--wildcards", "-d", "a.tgz"}, parseRun, "", true, ""},
        {{"--WILDCARDS", "a.tgz"}, parseRun, "", true, ""},
        {{"-u", "--wildcards", "a.tgz"}, parseFailed, "", true, "zotar: --wildcards works with -d only\n"},
        {{"--keep-compressed", "--Progress", "--no-progress", "--threads=2", "--level=3", "-d"}, parseRun, "", false,
         ""},
        {{"--keep-compressed=1"}, parseFailed, "", false, "zotar: unknown option --keep-compressed=1 (see --help)\n"},
        {{"--=x"}, parseFailed, "", false, "zotar: unknown option --=x (see --help)\n"},
        {{"--version=2"}, parseFailed, "", false, "zotar: unknown option --version=2 (see --help)\n"},
        {{"--foo=bar", "--help"}, parseFailed, "", false, "zotar: unknown option --foo=bar (see --help)\n"},
        {{"--a\nb\\c\x1b"}, parseFailed, "", false, "zotar: unknown option --a\\nb\\\\c\\033 (see --help)\n"},
        {{"--help", "--foo"}, parseHelp, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Label(c.args));
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.directory, c.directory);
        EXPECT_EQ(p.wildcards, c.wildcards);
        EXPECT_EQ(p.messages, c.messages);
    }
}

// Each long option with a value takes "--name=value" and "--name value"
// alike: the next argument is the value, whatever it is; with none left the
// option is refused.
TEST(CommandLine, ValuedLongOptionsTakeTheNextArgument)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "list", "listed\n");
    const struct
    {
        std::vector<std::string> args;
        EParseResult result;
        int level;
        int threads;
        std::vector<std::string> names;
        std::string messages;
    } cases[] = {
        {{"--level", "9", "-d", "a"}, parseRun, 9, 0, {}, ""},
        {{"--LEVEL=9", "-d", "a"}, parseRun, 9, 0, {}, ""},
        {{"--threads", "2", "a", "--level", "3"}, parseRun, 3, 2, {}, ""},
        {{"a", "--files-from", dir / "list", "n"}, parseRun, 0, 0, {"listed", "n"}, ""},
        {{"a", "--Files-From", dir / "list"}, parseRun, 0, 0, {"listed"}, ""},
        {{"--level", "--threads=2"}, parseFailed, -1, 0, {}, "zotar: Invalid level: --threads=2\n"},
        {{"--threads", "-d"}, parseFailed, 0, -1, {}, "zotar: Invalid thread count: -d\n"},
        {{"--level=", "9"}, parseFailed, -1, 0, {}, "zotar: Invalid level: \n"},
        {{"-d", "a", "--level"}, parseFailed, 0, 0, {}, "zotar: option --level needs a value\n"},
        {{"-d", "a", "--THREADS"}, parseFailed, 0, 0, {}, "zotar: option --threads needs a value\n"},
        {{"-d", "a", "--files-from"}, parseFailed, 0, 0, {}, "zotar: option --files-from needs a value\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Label(c.args));
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.level, c.level);
        EXPECT_EQ(p.threads, c.threads);
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.messages, c.messages);
    }
}

// Names from a closed standard input are refused; zotar has put /dev/null
// in its place, which would give no names without a word.
TEST(CommandLine, NamesFromAClosedStandardInputRefused)
{
    for (const char* list : {"@-", "--files-from=-"}) {
        SCOPED_TRACE(list);
        const char* argv[] = {"zotar", "-d", "a.tgz", list};
        TParameters params;
        params.inputClosed = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseArguments(4, argv, params), parseFailed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "zotar: standard input is closed\n");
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
    // A line of any length is one name.
    std::vector<std::string> expected{"-dash", "@at", "fromeq", "last", longLine, "one", "plain", "sp ace "};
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
        // The next argument is the list, whatever it looks like.
        {{"--files-from", "-d"}, "Error opening list file '-d': No such file or directory (2)\n"},
        {{"--files-from"}, "zotar: option --files-from needs a value\n"},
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

// Lines end at a line feed only and lose their trailing carriage returns; a
// last line without a line feed counts; a line left empty names nothing.
TEST(CommandLine, ListFileLineEnds)
{
    testutil::TempDir dir;
    const struct
    {
        std::string content;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"\n", {}},
        {"\n\r\n\r\r\n\n", {}},
        {"\na\n\nb\n\n", {"a", "b"}},
        {"a\r\nb\r\r\n\rc\r", {"\rc", "a", "b"}},
        {"x\ry\n\r", {"x\ry"}},
        {std::string(70000, 'l') + "\r\n" + std::string(65535, 'm'),
         {std::string(70000, 'l'), std::string(65535, 'm')}},
    };
    for (const auto& c : cases) {
        testutil::WriteFile(dir / "list", c.content);
        Parsed p = Parse({"arc", "@" + dir / "list"});
        EXPECT_EQ(p.result, parseRun);
        EXPECT_EQ(p.names, c.names) << c.content.size();
    }
}

// A list that cannot be read to its end, or holds a NUL byte, adds nothing
// and stops the parse: a name cut short could name another file.
TEST(CommandLine, UnreadableListFilesStopTheParse)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "nul", std::string("good\nbad\0name\n", 14));
    testutil::WriteFile(dir / "late-nul", std::string(200000, 'n') + "\n" + std::string(1, '\0'));
    ASSERT_EQ(mkdir((dir / "sub\ndir").c_str(), 0700), 0);
    const struct
    {
        std::string list;
        std::string message;
    } cases[] = {
        {dir / "sub\ndir", "zotar: Error reading list file '" + dir / "sub\\ndir" + "': Is a directory (21)\n"},
        {dir / "nul", "zotar: List file '" + dir / "nul" + "' contains a NUL byte\n"},
        {dir / "late-nul", "zotar: List file '" + dir / "late-nul" + "' contains a NUL byte\n"},
        {"/dev/zero", "zotar: List file '/dev/zero' contains a NUL byte\n"},
        {"/dev/urandom", "zotar: List file '/dev/urandom' contains a NUL byte\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        for (const std::string& arg : {"@" + c.list, "--files-from=" + c.list}) {
            Parsed p = Parse({"arc", "first", arg, "-d"});
            EXPECT_EQ(p.result, parseFailed);
            EXPECT_EQ(p.messages, c.message);
            EXPECT_EQ(p.operation, P::opNone) << "arguments after the failing one were read";
        }
    }
}

TEST(CommandLine, CodePageTranslationLeavesNamesUnchanged)
{
    const char* texts[] = {"", "plain", "\xe4\xf6\xfc bytes", "dir/sub\\x"};
    for (const char* t : texts)
        EXPECT_STREQ(CommandLineToFnString(Estring(t)).str(), t);
}

}  // namespace

// The level ranges, per row: the command line takes any level up to the
// highest of all formats, the run check the archive's own range, and both
// refuse with the same line. Plain tar has no level, so any is taken.
TEST(CommandLine, LevelRangePerRow)
{
    const struct
    {
        const TCodecRow* row;
        int low, high, byDefault;  // 0: none
    } ranges[] = {
        {&gzipCodec, 1, 9, 6}, {&bzip2Codec, 1, 9, 6}, {&xzCodec, 1, 9, 6}, {&zstdCodec, 1, 19, 3}, {&plainCodec, 0, 0, 0},
    };
    ASSERT_EQ(CCodecTable::Rows().size(), std::size(ranges));
    const int highest = 19;
    for (int level : {1, 9, highest}) {
        Parsed p = Parse({"-d", "a", "--level=" + std::to_string(level)});
        EXPECT_EQ(p.result, parseRun) << level;
        EXPECT_EQ(p.level, level);
    }
    for (int level : {0, highest + 1, 22}) {
        Parsed p = Parse({"-d", "a", "--level=" + std::to_string(level)});
        EXPECT_EQ(p.result, parseFailed) << level;
        EXPECT_EQ(p.messages, "zotar: Invalid level: " + std::to_string(level) + "\n");
    }
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.row->name);
        EXPECT_EQ(r.row->lowLevel, r.low);
        EXPECT_EQ(r.row->highLevel, r.high);
        EXPECT_EQ(r.row->defaultLevel, r.byDefault);
        TParameters params;
        params.codec = r.row;
        for (int level = 0; level <= highest + 1; level++) {
            params.level = level;
            const bool fits = r.high == 0 || level <= r.high;
            testing::internal::CaptureStderr();
            EXPECT_EQ(CheckLevel(params), fits) << level;
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      fits ? "" : "zotar: Invalid level: " + std::to_string(level) + "\n");
        }
    }
}

// --version names the library of every row that has one, with its version.
TEST(CommandLine, VersionNamesEveryRowsLibrary)
{
    testing::internal::CaptureStdout();
    PrintVersion();
    const std::string text = testing::internal::GetCapturedStdout();
    int libraries = 0;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (row->library == nullptr)
            continue;
        libraries++;
        EXPECT_NE(text.find(std::string(row->library) + " " + row->libraryVersion()), std::string::npos)
            << row->name << ": " << text;
    }
    EXPECT_GE(libraries, 4);
    EXPECT_NE(text.find("libzstd "), std::string::npos) << text;
}
