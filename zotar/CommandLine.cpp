// Turning zotar's arguments into TParameters and the run into an exit status.
#include "CommandLine.h"

#include <csignal>
#include <cstdio>

#include "CPXlateTable.h"
#include "InterruptCleanup.h"
#include "OSErrorMessage.h"
#include "SignalWatcher.h"
#include "StdFile.h"
#include "zotar.h"

Estring CommandLineToFnString(const Estring& arg)
{
    Estring text;
    text.FromCodePage(arg.str(), ConsoleCodePage());
    return text;
}

bool ReadFileList(FnStringCollection& names, const Estring& fileName)
{
    StdFile list(fileName.str(), StdFile::modeRead, StdFile::shareDenyWrite);
    if (list.lastError != 0) {
        fprintf(stderr, "Error opening list file '%s': %s\n", fileName.str(), GetOSErrorMsg(list.lastError).str());
        return false;
    }
    // A read error after a good open ends the list quietly: the names read
    // so far still count.
    char line[4096];
    while (list.gets(line, sizeof line) == 0)
        names.AddString(Estring(line));
    return true;
}

namespace {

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

// --level=N: the level of what zotar compresses; the format's range is
// checked once the format is known.
EParseResult ParseLevel(const Estring& value, TParameters& params)
{
    params.level = PositiveNumber(value, 22);
    if (params.level > 0)
        return parseRun;
    fprintf(stderr, "zotar: Invalid level: %s\n", value.str());
    return parseFailed;
}

// "--name" or "--name=value": the long options; --help and --version,
// given as the whole argument, end the parse.
EParseResult ParseLongOption(const Estring& arg, TParameters& params)
{
    if (arg == "--help")
        return parseHelp;
    if (arg == "--version")
        return parseVersion;
    Estring name = arg.mid(2, 0);
    Estring value;
    int eq = name.chr('=');
    if (eq > 0) {
        value = name.mid(eq + 1, 0);
        name = name.left(eq);
    }
    if (name == "files-from")
        return ReadFileList(params.names, CommandLineToFnString(value)) ? parseRun : parseFailed;
    if (name == "threads")
        return ParseThreads(value, params);
    if (name == "level")
        return ParseLevel(value, params);
    if (name == "keep-compressed" && eq < 0)
        params.keepCompressed = true;
    else if (name == "progress" && eq < 0)
        params.progress = TParameters::progressOn;
    else if (name == "no-progress" && eq < 0)
        params.progress = TParameters::progressOff;
    return parseRun;
}

// "-dubx": each letter one switch, the last one of a kind winning. A bad
// letter does not stop the rest of the group from being read.
EParseResult ParseSwitchGroup(const Estring& arg, TParameters& params)
{
    EParseResult result = parseRun;
    for (int i = 1; i < arg.length(); i++) {
        char c = arg[i];
        switch (c) {
        case 'd': params.operation = TParameters::opDelete; break;
        case 'u': params.operation = TParameters::opUpdate; break;
        case 'b': params.compressor = TParameters::cmpBZip2; params.compressorGiven = true; break;
        case 'x': params.compressor = TParameters::cmpXz; params.compressorGiven = true; break;
        case 'v': params.verbose = true; break;
        default:
            fprintf(stderr, "Unknown switch value: %c\n", c);
            result = parseFailed;
        }
    }
    return result;
}

EParseResult ParseArgument(const Estring& arg, TParameters& params)
{
    if (arg[0] == '-' && arg[1] == '-')
        return ParseLongOption(arg, params);
    if (arg[0] == '-')
        return ParseSwitchGroup(arg, params);
    if (arg[0] == '@')
        return ReadFileList(params.names, CommandLineToFnString(arg.mid(1, 0))) ? parseRun : parseFailed;
    if (params.archive.length() == 0)
        params.archive = CommandLineToFnString(arg);
    else
        params.names.AddString(CommandLineToFnString(arg));
    return parseRun;
}

}  // namespace

EParseResult ParseArguments(int argc, const char* const* argv, TParameters& params)
{
    for (int i = 1; i < argc; i++) {
        EParseResult result = ParseArgument(Estring(argv[i]), params);
        if (result != parseRun)
            return result;
    }
    return parseRun;
}

int ZotarMain(int argc, char** argv)
{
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
        CTarProcessor processor(params, cleanup);
        ok = processor.Run();
    }
    return ok ? 0 : 1;
}
