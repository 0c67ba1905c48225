// CTarProcessor: carries out a delete or an update over a chain of streams
// and puts the new archive in the old one's place.
#pragma once

#include "InterruptCleanup.h"
#include "Parameters.h"
#include "StatusLine.h"
#include "StreamInterfaces.h"

#include <cstdio>

class CArchiveFile;
class CArchivePipe;
struct TPassEnds;

class CTarProcessor
{
public:
    // With no cleanup given (as under test) it keeps one that no signal reaches.
    explicit CTarProcessor(TParameters& params);
    // cleanup: where the temporary file and the child are registered while
    // they exist, for a signal to undo (see CInterruptCleanup).
    CTarProcessor(TParameters& params, CInterruptCleanup& cleanup);
    ~CTarProcessor();
    CTarProcessor(const CTarProcessor&) = delete;
    CTarProcessor& operator=(const CTarProcessor&) = delete;

    // Each returns true on success and has printed its own failures.
    bool Run();
    bool Delete();
    bool Update();

    // New filters for the compressor, or null for a value outside the set.
    // threads: workers the codec may use (at least 1); level 0 means the
    // format's default.
    static IStreamReadFilter* MakeDecompressor(TParameters::ECompressor compressor, IStreamRead* source,
                                               int threads = 1);
    static IStreamWriteFilter* MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target,
                                              int level = 0, int threads = 1);

    // first, then the options that make tar read the names as a
    // NUL-separated list on its standard input, each name exactly as it is:
    // never unquoted, never taken for an option, however many there are.
    static Estring MakeCommand(const Estring& first);

    // The one line that says an allocation failed, wherever it was caught.
    static void ReportOutOfMemory();

    // The progress line on standard error; whatever is printed while a pass
    // runs goes through its Print, so that the two never mix.
    CStatusLine& StatusLine() { return statusLine; }

private:
    bool ResolveFormat(CArchiveFile& archive);
    // Pipe mode (ARCHIVE "-"): the first bytes of standard input read and
    // the format resolved from them; false with the failure reported.
    bool OpenPipe(CArchivePipe& pipe);
    bool IsPipe() const;
    // Where -v lists members: standard output, or in pipe mode standard
    // error, since standard output carries the archive.
    FILE* ListingStream() const;
    // ok, after saying on failure that standard output holds no whole archive.
    static bool PipeResult(bool ok);
    // One pass of each operation between the given ends.
    bool DeleteThrough(const TPassEnds& ends);
    bool UpdateThrough(const TPassEnds& ends);
    // Runs tar on the names and copies its checked output to output; false
    // (the reason printed, unless it is in outputError) when tar failed or
    // its output is no complete archive.
    bool AppendTarOutput(IStreamWrite& output, char* buffer, int size, EStreamError& outputError);
    // Opens and locks the archive before anything else is touched; false
    // with the failure reported.
    bool OpenArchive(CArchiveFile& archive);

    TParameters& params;  // not owned; only read
    CInterruptCleanup unwatched;  // the cleanup when none is given
    CInterruptCleanup& cleanup;
    CStatusLine statusLine;
};
