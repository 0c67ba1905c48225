// CTarProcessor: carries out a delete or an update over a chain of streams
// and puts the new archive in the old one's place.
#pragma once

#include "InterruptCleanup.h"
#include "Parameters.h"
#include "StatusLine.h"
#include "StreamInterfaces.h"

class CArchiveFile;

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
    static IStreamReadFilter* MakeDecompressor(TParameters::ECompressor compressor, IStreamRead* source);
    static IStreamWriteFilter* MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target);

    // first, then " " and the quoted form of every name in the set's order
    // (with "--" before the first name when any name begins with "-").
    Estring MakeCommand(const Estring& first);

    // The progress line on standard error; whatever is printed while a pass
    // runs goes through its Print, so that the two never mix.
    CStatusLine& StatusLine() { return statusLine; }

private:
    // Opens and locks the archive before anything else is touched; false
    // with the failure reported.
    bool OpenArchive(CArchiveFile& archive);

    TParameters& params;  // not owned; only read
    CInterruptCleanup unwatched;  // the cleanup when none is given
    CInterruptCleanup& cleanup;
    CStatusLine statusLine;
};

// A name in the form in which it reaches the child's command line: quoted
// when it holds a blank, "%", "&" or "+" or begins with "-"; a double quote
// or backslash inside it escaped so that it arrives unchanged.
Estring QuoteName(const Estring& name);
