// CTarProcessor: carries out a delete or an update over a chain of streams
// and puts the new archive in the old one's place.
#pragma once

#include "Parameters.h"
#include "StreamInterfaces.h"

class CTarProcessor
{
public:
    explicit CTarProcessor(TParameters& params);
    CTarProcessor(const CTarProcessor&) = delete;
    CTarProcessor& operator=(const CTarProcessor&) = delete;

    // Each returns true on success and has printed its own failures.
    bool Run();
    bool Delete();
    bool Update();
    bool Replace(const Estring& archive, const Estring& tempName);

    // New filters for the compressor, or null for a value outside the set.
    // threads: workers the codec may use (at least 1); level 0 means the
    // format's default.
    static IStreamReadFilter* MakeDecompressor(TParameters::ECompressor compressor, IStreamRead* source,
                                               int threads = 1);
    static IStreamWriteFilter* MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target,
                                              int level = 0, int threads = 1);

    // first, then " " and the quoted form of every name in the set's order
    // (with "--" before the first name when any name begins with "-").
    Estring MakeCommand(const Estring& first);

private:
    bool ResolveFormat();
    bool CheckKeepCompressed();

    TParameters& params;  // not owned; only read
};

// A name in the form in which it reaches the child's command line: quoted
// when it holds a blank, "%", "&" or "+" or begins with "-"; a double quote
// or backslash inside it escaped so that it arrives unchanged.
Estring QuoteName(const Estring& name);
