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
    static IStreamReadFilter* MakeDecompressor(TParameters::ECompressor compressor, IStreamRead* source);
    static IStreamWriteFilter* MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target);

    // first, then " " and the quoted form of every name in the set's order
    // (with "--" before the first name when any name begins with "-").
    Estring MakeCommand(const Estring& first);

private:
    // Runs tar on the names and copies its checked output to output; false
    // (the reason printed, unless it is in outputError) when tar failed or
    // its output is no complete archive.
    bool AppendTarOutput(IStreamWrite& output, char* buffer, int size, EStreamError& outputError);

    TParameters& params;  // not owned; only read
};

// A name in the form in which it reaches the child's command line: quoted
// when it holds a blank, "%", "&" or "+" or begins with "-"; a double quote
// or backslash inside it escaped so that it arrives unchanged.
Estring QuoteName(const Estring& name);
