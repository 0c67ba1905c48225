// Fuzz target: ParseArguments over argument vectors and list files made
// from the input. No operation is ever run.
//
// Input layout: a backslash-terminated string (FuzzedDataProvider's
// ConsumeRandomLengthString) that becomes the list file, then the
// arguments, separated by NUL bytes. Every list file that an argument names
// ("@x", "--files-from=x" in any letter case) is redirected: a name that
// starts with '!' to a file that does not exist, any other non-empty name
// to the list file, and so is the argument after a bare "--files-from",
// which takes it as its value; so the target opens no file but its own.
//
// The result is checked against a model of the command line: the parse
// result, operation, compressor, archive name, -C's directory, and the exact
// name set, with list files split into lines as ReadFileList splits them.
#include "CodecTable.h"
#include "CommandLine.h"
#include "FuzzStreams.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>

using namespace fuzzsupport;

namespace {

const size_t kListRoom = 8192;  // the longest list file an input makes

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

// The lines that ReadFileList adds for content: split at line feeds only,
// of any length, trailing carriage returns dropped; a line left empty is
// skipped.
std::vector<std::string> ListLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        std::string line = content.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return lines;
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
    bool listAsked = false;  // -t
    const TCodecRow* codec = nullptr;
    std::string archive;
    std::string directory;
    bool wildcards = false;
    bool keepCompressed = false;
    std::set<std::string, TNameOrder> names;
};

// The list file the input made: whether it can be used, and its lines.
struct TList
{
    bool hasNul;
    std::vector<std::string> lines;
};

bool ListOpens(const std::string& name) { return name == Directory().ListFile(); }

bool ReadList(const std::string& name, const TList& list, TExpected& e)
{
    if (!ListOpens(name) || list.hasNul)
        return false;
    e.names.insert(list.lines.begin(), list.lines.end());
    return true;
}

// A whole decimal number from 1 to limit, at most nine digits.
bool PositiveNumber(const std::string& text, long limit)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long value = atol(text.c_str());
    return value >= 1 && value <= limit;
}

bool TakeDirectory(const std::string& value, TExpected& e)
{
    if (value.empty())
        return false;
    e.directory = value;
    return true;
}

bool IsValuedOption(const char* name)
{
    return strcasecmp(name, "files-from") == 0 || strcasecmp(name, "threads") == 0 ||
           strcasecmp(name, "level") == 0 || strcasecmp(name, "directory") == 0 || strcasecmp(name, "memory") == 0;
}

// A --memory size: decimal digits, at most one of K, M, G (either case)
// after them, above zero and below 2^50 bytes.
bool MemorySize(const std::string& text)
{
    size_t digits = text.find_first_not_of("0123456789");
    if (digits == std::string::npos)
        digits = text.size();
    if (digits == 0)
        return false;
    const std::string suffix = text.substr(digits);
    int shift = 0;
    if (suffix.size() == 1 && strchr("KkMmGg", suffix[0]) != nullptr)
        shift = 10 * (static_cast<int>(strchr("KkMmGg", suffix[0]) - "KkMmGg") / 2 + 1);
    else if (!suffix.empty())
        return false;
    std::string number = text.substr(0, digits);
    number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
    if (number.empty() || number.size() > 16)
        return false;
    return std::stoull(number) < (1ULL << (50 - shift));
}

// A letter that names a row of the codec table (-b, -x) chooses it.
bool RowSwitch(char letter, TExpected& e)
{
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (row->switchLetter == letter) {
            e.codec = row;
            return true;
        }
    }
    return false;
}

// The most that --level takes: the highest level of any row.
int HighestLevel()
{
    int highest = 0;
    for (const TCodecRow* row : CCodecTable::Rows())
        highest = std::max(highest, row->highLevel);
    return highest;
}

bool LongOption(const std::string& arg, const std::vector<std::string>& args, size_t& next, const TList& list,
                TExpected& e)
{
    if (arg == "--")
        return true;
    std::string name = arg.substr(2), value;
    size_t eq = name.find('=');
    bool hasValue = eq != std::string::npos && eq > 0;
    if (hasValue) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
    }
    const char* n = name.c_str();
    // "--name value": the next argument, whatever it is; none left fails
    // (--directory as if its value were empty).
    if (IsValuedOption(n) && !hasValue) {
        if (next >= args.size())
            return false;
        value = args[next++];
    }
    if (strcasecmp(n, "files-from") == 0)
        return ReadList(value, list, e);
    if (strcasecmp(n, "threads") == 0)
        return PositiveNumber(value, 4096);
    if (strcasecmp(n, "level") == 0)
        return PositiveNumber(value, HighestLevel());
    if (strcasecmp(n, "directory") == 0)
        return TakeDirectory(value, e);
    if (strcasecmp(n, "memory") == 0)
        return MemorySize(value);
    if (hasValue)
        return false;
    if (strcasecmp(n, "wildcards") == 0)
        e.wildcards = true;
    if (strcasecmp(n, "keep-compressed") == 0)
        e.keepCompressed = true;
    return strcasecmp(n, "keep-compressed") == 0 || strcasecmp(n, "progress") == 0 ||
           strcasecmp(n, "no-progress") == 0 || strcasecmp(n, "wildcards") == 0 ||
           strcasecmp(n, "ignore-case") == 0 || strcasecmp(n, "no-ignore-case") == 0;
}

bool SwitchGroup(const std::string& arg, const std::vector<std::string>& args, size_t& next, TExpected& e)
{
    if (arg == "-C")
        return TakeDirectory(next < args.size() ? args[next++] : std::string(), e);
    bool ok = true;
    for (size_t i = 1; i < arg.size(); i++) {
        switch (arg[i]) {
        case 'd': e.operation = TParameters::opDelete; break;
        case 'u': e.operation = TParameters::opUpdate; break;
        case 't': e.listAsked = true; break;
        case 'v': break;
        default: ok = RowSwitch(arg[i], e) && ok;
        }
    }
    return ok;
}

// args[next - 1] into expected, consuming a value after it; false when
// parsing stops after it.
bool Model(const std::vector<std::string>& args, size_t& next, const TList& list, TExpected& e)
{
    const std::string& arg = args[next - 1];
    if (arg.compare(0, 2, "--") == 0) {
        if (strcasecmp(arg.c_str(), "--help") == 0) {
            e.result = parseHelp;
            return false;
        }
        if (strcasecmp(arg.c_str(), "--version") == 0) {
            e.result = parseVersion;
            return false;
        }
        bool ok = LongOption(arg, args, next, list, e);
        if (!ok)
            e.result = parseFailed;
        return ok;
    }
    // A lone "-" is a plain argument: the archive on standard input, or a name.
    if (arg[0] == '-' && arg.size() > 1) {
        if (!SwitchGroup(arg, args, next, e))
            e.result = parseFailed;
        return e.result == parseRun;
    }
    if (arg[0] == '@') {
        if (!ReadList(arg.substr(1), list, e))
            e.result = parseFailed;
        return e.result == parseRun;
    }
    if (e.archive.empty())
        e.archive = arg;
    else
        e.names.insert(arg);
    return true;
}

// -t alone (it becomes the operation), -C with -u or no operation,
// --wildcards not with -u, --keep-compressed not on a pipe.
void ModelOperationFit(TExpected& e)
{
    if (e.result != parseRun)
        return;
    if (e.listAsked && e.operation != TParameters::opNone) {
        e.result = parseFailed;
        return;
    }
    if (e.listAsked)
        e.operation = TParameters::opList;
    if ((!e.directory.empty() && e.operation != TParameters::opUpdate && e.operation != TParameters::opNone) ||
        (e.wildcards && e.operation == TParameters::opUpdate) || (e.keepCompressed && e.archive == "-"))
        e.result = parseFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const std::string list = fdp.ConsumeRandomLengthString(kListRoom);
    const std::string rest = fdp.ConsumeRemainingBytesAsString();
    {
        std::ofstream out(Directory().ListFile(), std::ios::binary | std::ios::trunc);
        out.write(list.data(), static_cast<std::streamsize>(list.size()));
        FUZZ_CHECK(out.good());
    }

    std::vector<std::string> args;
    if (!rest.empty()) {
        size_t start = 0;
        bool listNext = false;  // the previous argument was a bare --files-from
        for (;;) {
            size_t nul = rest.find('\0', start);
            const std::string arg = rest.substr(start, nul - start);
            args.push_back(listNext ? Redirect(arg) : RedirectListFiles(arg));
            listNext = strcasecmp(arg.c_str(), "--files-from") == 0;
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

    const TList listModel{list.find('\0') != std::string::npos, ListLines(list)};
    TExpected expected;
    for (size_t next = 0; next < args.size();) {
        next++;
        if (!Model(args, next, listModel, expected))
            break;
    }
    ModelOperationFit(expected);
    FUZZ_CHECK(result == expected.result);
    if (result != parseRun)
        return 0;
    FUZZ_CHECK(params.operation == expected.operation);
    FUZZ_CHECK(params.codec == expected.codec);
    FUZZ_CHECK(expected.archive == params.archive.str());
    FUZZ_CHECK(expected.directory == params.directory.str());
    FUZZ_CHECK(expected.wildcards == params.wildcards);
    FUZZ_CHECK(params.names.GetCount() == static_cast<int>(expected.names.size()));
    int i = 0;
    for (const std::string& name : expected.names) {
        FUZZ_CHECK(params.names.Contains(Estring(name.c_str())));
        FUZZ_CHECK(name == params.names.Get(i++)->str());
    }
    return 0;
}
