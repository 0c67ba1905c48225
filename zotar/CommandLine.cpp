// Turning zotar's arguments into TParameters and the run into an exit status.
#include "CommandLine.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "CPXlateTable.h"
#include "CodecTable.h"
#include "EscapeName.h"
#include "InterruptCleanup.h"
#include "OSErrorMessage.h"
#include "RunChecks.h"
#include "SignalWatcher.h"
#include "StandardHandles.h"
#include "StdFile.h"
#include "zotar.h"

Estring CommandLineToFnString(const Estring& arg)
{
    Estring text;
    text.FromCodePage(arg.str(), ConsoleCodePage());
    return text;
}

namespace {

// One line of a list file as a name: trailing carriage returns dropped, so
// that lists with CRLF line ends work; a line left empty names nothing and
// is skipped, as tar -T skips it. The line is emptied for the next.
void AddListLine(FnStringCollection& names, std::string& line)
{
    std::string::size_type keep = line.find_last_not_of('\r');
    line.erase(keep == std::string::npos ? 0 : keep + 1);
    if (!line.empty())
        names.AddString(Estring(line.c_str()));
    line.clear();
}

// The lines of an open list file into names. A line ends at a line feed
// (the last one may lack it) and may be of any length. A NUL byte or a
// failed read rejects the whole list: a name cut short or split in two
// could name some other file.
bool ReadListLines(StdFile& list, FnStringCollection& names, const Estring& fileName)
{
    char buffer[65536];
    std::string line;
    for (;;) {
        int got = 0;
        int rc = list.read(buffer, sizeof buffer, &got);
        if (rc > 0) {
            fprintf(stderr, "zotar: Error reading list file '%s': %s\n", EscapeName(fileName).str(),
                    GetOSErrorMsg(rc).str());
            return false;
        }
        if (memchr(buffer, 0, static_cast<size_t>(got)) != nullptr) {
            fprintf(stderr, "zotar: List file '%s' contains a NUL byte\n", EscapeName(fileName).str());
            return false;
        }
        const char* p = buffer;
        const char* end = buffer + got;
        for (const void* lf; (lf = memchr(p, '\n', static_cast<size_t>(end - p))) != nullptr;) {
            line.append(p, static_cast<const char*>(lf));
            AddListLine(names, line);
            p = static_cast<const char*>(lf) + 1;
        }
        line.append(p, end);
        if (rc < 0)
            break;
    }
    if (!line.empty())
        AddListLine(names, line);
    return true;
}

}  // namespace

bool ReadFileList(FnStringCollection& names, const Estring& fileName)
{
    // "-" is standard input; a file of that name is reached as "./-".
    StdFile list;
    if (fileName == "-")
        (void)list.openDuplicate(0, StdFile::modeRead, StdFile::shareDenyWrite);
    else
        (void)list.open(fileName.str(), StdFile::modeRead, StdFile::shareDenyWrite);
    if (list.lastError != 0) {
        fprintf(stderr, "Error opening list file '%s': %s\n", fileName.str(), GetOSErrorMsg(list.lastError).str());
        return false;
    }
    return ReadListLines(list, names, fileName);
}

namespace {

const char* const bothOnInput = "zotar: standard input cannot hold both the archive and the names\n";
const char* const inputClosed = "zotar: standard input is closed\n";

// @LIST and --files-from=LIST. Names from standard input cannot go with an
// archive from there; when the archive "-" comes later, the check after the
// parse refuses it.
EParseResult ReadNames(const Estring& list, TParameters& params)
{
    if (list == "-") {
        if (params.ArchiveIsPipe() || params.inputClosed) {
            fputs(params.inputClosed ? inputClosed : bothOnInput, stderr);
            return parseFailed;
        }
        params.namesFromInput = true;
    }
    return ReadFileList(params.names, list) ? parseRun : parseFailed;
}

// The arguments still to be read; an option that takes the next argument as
// its value (-C DIR, --level N, ...) consumes it here, whatever it is.
struct TArgumentCursor
{
    int argc;
    const char* const* argv;
    int next;  // index of the argument after the one being parsed

    // The next argument, consumed; false when there is none.
    bool TakeValue(Estring& value)
    {
        if (next >= argc)
            return false;
        value = argv[next++];
        return true;
    }
};

// A whole positive decimal number up to limit, or -1.
int PositiveNumber(const Estring& text, int limit)
{
    if (text.length() == 0 || text.length() > 9)
        return -1;
    int value = 0;
    for (int i = 0; i < text.length(); i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value >= 1 && value <= limit ? value : -1;
}

// --threads=N: how many workers compress and decompress.
EParseResult ParseThreads(const Estring& value, TParameters& params)
{
    params.threads = PositiveNumber(value, 4096);
    if (params.threads > 0)
        return parseRun;
    fprintf(stderr, "zotar: Invalid thread count: %s\n", value.str());
    return parseFailed;
}

// --memory=SIZE, --memory SIZE: bytes, or K, M or G of them (binary units).
EParseResult ParseMemory(const Estring& value, TParameters& params)
{
    const char* text = value.str();
    unsigned long long bytes = 0;
    int i = 0;
    for (; text[i] >= '0' && text[i] <= '9' && bytes < (1ULL << 50); i++)
        bytes = bytes * 10 + static_cast<unsigned>(text[i] - '0');
    int shift = 0;
    if (i > 0 && text[i] != '\0' && text[i + 1] == '\0') {
        const char* units = strchr("KkMmGg", text[i]);
        shift = units != nullptr ? 10 * static_cast<int>((units - "KkMmGg") / 2 + 1) : -1;
        i += units != nullptr ? 1 : 0;
    }
    if (i == 0 || text[i] != '\0' || shift < 0 || bytes == 0 || bytes >= (1ULL << (50 - shift))) {
        fprintf(stderr, "zotar: Invalid memory size: %s\n", EscapeName(value).str());
        return parseFailed;
    }
    params.memory = bytes << shift;
    return parseRun;
}

// --level=N: the level of what zotar compresses, up to the highest of any
// format; the format's own range is checked once the format is known
// (CheckLevel).
EParseResult ParseLevel(const Estring& value, TParameters& params)
{
    params.level = PositiveNumber(value, CCodecTable::HighestLevel());
    if (params.level > 0)
        return parseRun;
    fprintf(stderr, "zotar: Invalid level: %s\n", value.str());
    return parseFailed;
}

// -C DIR, --directory=DIR, --directory DIR: where tar packs from.
EParseResult ParseDirectory(const Estring& value, TParameters& params)
{
    if (value.length() == 0) {
        fputs("zotar: option -C needs a directory\n", stderr);
        return parseFailed;
    }
    params.directory = CommandLineToFnString(value);
    return parseRun;
}

// --files-from=LIST, --files-from LIST.
EParseResult ParseFilesFrom(const Estring& value, TParameters& params)
{
    return ReadNames(CommandLineToFnString(value), params);
}

// The long options that take a value, given as "--name=value" or as
// "--name value"; each parser sees the value as typed.
struct TValuedOption
{
    const char* name;
    EParseResult (*parse)(const Estring& value, TParameters& params);
};

const TValuedOption valuedOptions[] = {
    {"files-from", ParseFilesFrom},
    {"threads", ParseThreads},
    {"level", ParseLevel},
    {"memory", ParseMemory},
    {"directory", ParseDirectory},
};

// A valued option as the last argument. --directory says what -C says.
EParseResult MissingValue(const TValuedOption& option, TParameters& params)
{
    if (strcmp(option.name, "directory") == 0)
        return ParseDirectory(Estring(), params);
    fprintf(stderr, "zotar: option --%s needs a value\n", option.name);
    return parseFailed;
}

// The long options that are switches: no value allowed. False for a name
// that is none of them.
bool ParseLongSwitch(const Estring& name, TParameters& params)
{
    if (name == "keep-compressed")
        params.keepCompressed = true;
    else if (name == "index")
        params.index = TParameters::indexMake;
    else if (name == "no-index")
        params.index = TParameters::indexDrop;
    else if (name == "progress")
        params.progress = TParameters::progressOn;
    else if (name == "no-progress")
        params.progress = TParameters::progressOff;
    else if (name == "wildcards")
        params.wildcards = true;
    else if (name == "ignore-case")
        params.caseMatching = TParameters::caseIgnore;
    else if (name == "no-ignore-case")
        params.caseMatching = TParameters::caseExact;
    else
        return false;
    return true;
}

EParseResult UnknownOption(const Estring& arg)
{
    fprintf(stderr, "zotar: unknown option --%s (see --help)\n", EscapeName(arg.mid(2, 0)).str());
    return parseFailed;
}

// "--name", "--name=value" or "--name value": the long options, their names
// without regard to case; --help and --version, given as the whole argument,
// end the parse.
// A bare "--" is accepted and means nothing.
EParseResult ParseLongOption(const Estring& arg, TArgumentCursor& cursor, TParameters& params)
{
    if (arg == "--help")
        return parseHelp;
    if (arg == "--version")
        return parseVersion;
    if (arg.length() == 2)
        return parseRun;
    Estring name = arg.mid(2, 0);
    Estring value;
    int eq = name.chr('=');
    if (eq > 0) {
        value = name.mid(eq + 1, 0);
        name = name.left(eq);
    }
    for (const TValuedOption& option : valuedOptions) {
        if (name != option.name)
            continue;
        if (eq < 0 && !cursor.TakeValue(value))
            return MissingValue(option, params);
        return option.parse(value, params);
    }
    if (eq < 0 && ParseLongSwitch(name, params))
        return parseRun;
    return UnknownOption(arg);
}

// "-dubx": each letter one switch, the last one of a kind winning. A bad
// letter does not stop the rest of the group from being read. "-C" stands
// alone, its directory the next argument.
EParseResult ParseSwitchGroup(const Estring& arg, TArgumentCursor& cursor, TParameters& params)
{
    if (strcmp(arg.str(), "-C") == 0) {
        Estring value;
        (void)cursor.TakeValue(value);
        return ParseDirectory(value, params);
    }
    EParseResult result = parseRun;
    for (int i = 1; i < arg.length(); i++) {
        char c = arg[i];
        switch (c) {
        case 'd': params.operation = TParameters::opDelete; break;
        case 'u': params.operation = TParameters::opUpdate; break;
        case 't': params.listAsked = true; break;
        case 'v': params.verbose = true; break;
        case 'C':
            fputs("zotar: option -C must stand alone, its directory in the next argument\n", stderr);
            result = parseFailed;
            break;
        default:
            // -b, -x: the format's switch letter in the codec table.
            if (const TCodecRow* row = CCodecTable::ForSwitch(c)) {
                params.codec = row;
                break;
            }
            fprintf(stderr, "Unknown switch value: %c\n", c);
            result = parseFailed;
        }
    }
    return result;
}

EParseResult ParseArgument(const Estring& arg, TArgumentCursor& cursor, TParameters& params)
{
    if (arg[0] == '-' && arg[1] == '-')
        return ParseLongOption(arg, cursor, params);
    // A lone "-" is a plain argument: as ARCHIVE it means pipe mode.
    if (arg[0] == '-' && arg[1] != 0)
        return ParseSwitchGroup(arg, cursor, params);
    if (arg[0] == '@')
        return ReadNames(CommandLineToFnString(arg.mid(1, 0)), params);
    if (params.archive.length() == 0)
        params.archive = CommandLineToFnString(arg);
    else
        params.names.AddString(CommandLineToFnString(arg));
    return parseRun;
}

// Options that only one operation can use, checked once the operation is
// known (switches may stand anywhere).
EParseResult CheckOptionsFitOperation(TParameters& params)
{
    if (params.listAsked && params.operation != TParameters::opNone) {
        fputs("zotar: -t cannot go with -d or -u (see --help)\n", stderr);
        return parseFailed;
    }
    if (params.listAsked)
        params.operation = TParameters::opList;
    if (params.directory.length() > 0 && params.operation != TParameters::opUpdate &&
        params.operation != TParameters::opNone) {
        fputs("zotar: --directory works with -u only\n", stderr);
        return parseFailed;
    }
    if (params.wildcards && params.operation == TParameters::opUpdate) {
        fputs("zotar: --wildcards works with -d only\n", stderr);
        return parseFailed;
    }
    if (params.ArchiveIsPipe() && params.namesFromInput) {
        fputs(bothOnInput, stderr);
        return parseFailed;
    }
    if (params.ArchiveIsPipe() && params.keepCompressed) {
        fputs("zotar: --keep-compressed needs an archive file; standard input cannot be read twice\n", stderr);
        return parseFailed;
    }
    return parseRun;
}

}  // namespace

EParseResult ParseArguments(int argc, const char* const* argv, TParameters& params)
{
    TArgumentCursor cursor{argc, argv, 1};
    while (cursor.next < argc) {
        Estring arg(argv[cursor.next++]);
        EParseResult result = ParseArgument(arg, cursor, params);
        if (result != parseRun)
            return result;
    }
    return CheckOptionsFitOperation(params);
}

int ZotarMain(int argc, char** argv)
{
    // Before anything is opened: no descriptor of zotar's own (the signal
    // watcher's, the archive, ARCHIVE.tmp) may become standard input,
    // output or error, or the archive would be read from signal records and
    // messages written into the new archive.
    TStandardHandles standard = OpenStandardHandles();
    if (standard.error != 0) {
        fprintf(stderr, "zotar: cannot open /dev/null: %s\n", GetOSErrorMsg(standard.error).str());
        return 1;
    }
    // A child that dies must make our write fail with EPIPE, and a file-size
    // limit must make it fail with EFBIG, reported like any write error: no
    // signal may end zotar there.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Before any other thread exists: from here on SIGINT, SIGTERM and
    // SIGHUP reach only the watcher, which undoes what the cleanup holds.
    CInterruptCleanup cleanup;
    CSignalWatcher watcher(cleanup);

    bool ok;
    {
        TParameters params;
        params.inputClosed = standard.inputClosed;
        params.outputClosed = standard.outputClosed;
        switch (ParseArguments(argc, argv, params)) {
        case parseHelp:
            PrintUsage();
            return 0;
        case parseVersion:
            PrintVersion();
            return 0;
        case parseFailed:
            return 1;
        case parseRun:
            break;
        }
        if (params.operation == TParameters::opNone) {
            fputs("zotar: nothing to do: give -d or -u (see --help)\n", stderr);
            return 0;
        }
        // Refusals that need the disk come before anything is created.
        if (!CheckBeforeRun(params))
            return 1;
        CTarProcessor processor(params, cleanup);
        ok = processor.Run();
    }
    return ok ? 0 : 1;
}
