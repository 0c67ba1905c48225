// Fuzz target: ParseArguments over argument vectors and list files made
// from the input. No operation is ever run.
//
// Input layout: a backslash-terminated string (FuzzedDataProvider's
// ConsumeRandomLengthString) that becomes the list file, then the
// arguments, separated by NUL bytes. Every list file that an argument names
// ("@x", "--files-from=x" in any letter case) is redirected: a name that
// starts with '!' to a file that does not exist, any other non-empty name
// to the list file; so the target opens no file but its own.
//
// The result is checked against a model of the command line: the parse
// result, operation, compressor, archive name, and the exact name set, with
// list files split into lines as StdFile::gets splits them.
#include "CommandLine.h"
#include "FuzzStreams.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>

using namespace fuzzsupport;

namespace {

const int kLineRoom = 4096;  // the line buffer of ReadFileList

// A directory of this process's own, removed at exit (left behind when a
// crash ends the process).
class CListDirectory
{
public:
    CListDirectory()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zotar-fuzz-cmdline-XXXXXX";
        if (mkdtemp(pattern.data()))
            dir = pattern;
        FUZZ_CHECK(!dir.empty());
    }
    ~CListDirectory()
    {
        unlink(ListFile().c_str());
        rmdir(dir.c_str());
    }
    std::string ListFile() const { return dir + "/list"; }
    std::string MissingFile() const { return dir + "/missing"; }

private:
    std::string dir;
};

const CListDirectory& Directory()
{
    static CListDirectory directory;
    return directory;
}

// Names ordered as the name set orders them: case folded for A-Z only.
// The name set's order: ASCII case ignored, then bytes; every spelling stays.
struct TNameOrder
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        int folded = EstringCompare(a.c_str(), b.c_str());
        return folded != 0 ? folded < 0 : strcmp(a.c_str(), b.c_str()) < 0;
    }
};

// The lines that ReadFileList adds for content, as StdFile::gets cuts them.
std::vector<std::string> ListLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        std::string line;
        bool ended = false;
        while (line.size() < kLineRoom - 1) {
            if (pos >= content.size()) {
                ended = true;
                break;
            }
            char c = content[pos++];
            if (c == '\n' || c == '\0')
                break;
            line += c;
        }
        if (ended && line.empty())
            return lines;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
    }
}

// A list file name from the input, turned into one this target may open.
std::string Redirect(const std::string& name)
{
    if (name.empty())
        return name;
    return name[0] == '!' ? Directory().MissingFile() : Directory().ListFile();
}

std::string RedirectListFiles(const std::string& arg)
{
    if (!arg.empty() && arg[0] == '@')
        return "@" + Redirect(arg.substr(1));
    const std::string option = "--files-from=";
    if (arg.size() >= option.size() && strncasecmp(arg.c_str(), option.c_str(), option.size()) == 0)
        return arg.substr(0, option.size()) + Redirect(arg.substr(option.size()));
    return arg;
}

// What ParseArguments is to make of args.
struct TExpected
{
    EParseResult result = parseRun;
    TParameters::EOperation operation = TParameters::opNone;
    TParameters::ECompressor compressor = TParameters::cmpGzip;
    std::string archive;
    std::set<std::string, TNameOrder> names;
};

bool ListOpens(const std::string& name) { return name == Directory().ListFile(); }

// One argument into expected; false when parsing stops after it.
bool Model(const std::string& arg, const std::vector<std::string>& listLines, TExpected& e)
{
    if (arg.compare(0, 2, "--") == 0) {
        if (strcasecmp(arg.c_str(), "--help") == 0) {
            e.result = parseHelp;
            return false;
        }
        if (strcasecmp(arg.c_str(), "--version") == 0) {
            e.result = parseVersion;
            return false;
        }
        std::string name = arg.substr(2), value;
        size_t eq = name.find('=');
        if (eq != std::string::npos && eq > 0) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (strcasecmp(name.c_str(), "files-from") != 0)
            return true;
        if (!ListOpens(value)) {
            e.result = parseFailed;
            return false;
        }
        e.names.insert(listLines.begin(), listLines.end());
        return true;
    }
    if (arg[0] == '-') {
        for (size_t i = 1; i < arg.size(); i++) {
            switch (arg[i]) {
            case 'd': e.operation = TParameters::opDelete; break;
            case 'u': e.operation = TParameters::opUpdate; break;
            case 'b': e.compressor = TParameters::cmpBZip2; break;
            case 'x': e.compressor = TParameters::cmpXz; break;
            case 'v': break;
            default: e.result = parseFailed;
            }
        }
        return e.result == parseRun;
    }
    if (arg[0] == '@') {
        if (!ListOpens(arg.substr(1))) {
            e.result = parseFailed;
            return false;
        }
        e.names.insert(listLines.begin(), listLines.end());
        return true;
    }
    if (e.archive.empty())
        e.archive = arg;
    else
        e.names.insert(arg);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const std::string list = fdp.ConsumeRandomLengthString(2 * kLineRoom);
    const std::string rest = fdp.ConsumeRemainingBytesAsString();
    {
        std::ofstream out(Directory().ListFile(), std::ios::binary | std::ios::trunc);
        out.write(list.data(), static_cast<std::streamsize>(list.size()));
        FUZZ_CHECK(out.good());
    }

    std::vector<std::string> args;
    if (!rest.empty()) {
        size_t start = 0;
        for (;;) {
            size_t nul = rest.find('\0', start);
            args.push_back(RedirectListFiles(rest.substr(start, nul - start)));
            if (nul == std::string::npos)
                break;
            start = nul + 1;
        }
    }
    std::vector<const char*> argv = {"zotar"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    TParameters params;
    EParseResult result = ParseArguments(static_cast<int>(argv.size() - 1), argv.data(), params);

    const std::vector<std::string> listLines = ListLines(list);
    TExpected expected;
    for (const std::string& a : args)
        if (!Model(a, listLines, expected))
            break;
    FUZZ_CHECK(result == expected.result);
    if (result != parseRun)
        return 0;
    FUZZ_CHECK(params.operation == expected.operation);
    FUZZ_CHECK(params.compressor == expected.compressor);
    FUZZ_CHECK(expected.archive == params.archive.str());
    FUZZ_CHECK(params.names.GetCount() == static_cast<int>(expected.names.size()));
    int i = 0;
    for (const std::string& name : expected.names) {
        FUZZ_CHECK(params.names.Contains(Estring(name.c_str())));
        FUZZ_CHECK(name == params.names.Get(i++)->str());
    }
    return 0;
}
