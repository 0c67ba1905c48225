// TParameters: the parsed command line, owned by main for the whole run.
#pragma once

#include "CodecRow.h"
#include "Estring.h"
#include "FnStringCollection.h"

struct TParameters
{
    enum EOperation : unsigned char { opNone = 0, opDelete = 1, opUpdate = 2, opList = 3 };
    enum EProgress : unsigned char { progressAuto = 0, progressOff = 1, progressOn = 2 };
    // --ignore-case, --no-ignore-case; caseAuto: each operation's own rule
    enum ECaseMatching : unsigned char { caseAuto = 0, caseIgnore = 1, caseExact = 2 };
    // --index, --no-index; indexKeep: an archive keeps the index it has
    enum EIndex : unsigned char { indexKeep = 0, indexMake = 1, indexDrop = 2 };

    TParameters() {}
    TParameters(const TParameters&) = delete;
    TParameters& operator=(const TParameters&) = delete;

    EOperation operation = opNone;
    bool listAsked = false;        // -t: list the members (operation becomes opList)
    // The archive's format (a row of CCodecTable, not owned): named by -b or
    // -x, which detection then only checks, or set by detection; null until
    // one of them.
    const TCodecRow* codec = nullptr;
    Estring archive;               // exactly as typed; empty until the first plain argument
    FnStringCollection names;      // members to delete, update or list
    // -C DIR, --directory=DIR: where the update's tar packs the names from,
    // exactly as typed (relative to zotar's working directory); empty: there.
    Estring directory;
    bool wildcards = false;        // --wildcards: names of -d are patterns
    ECaseMatching caseMatching = caseAuto;

    int threads = 0;         // --threads=N; 0: as many as the process may run on
    int level = 0;           // --level=N; 0: the format's default
    // --memory=SIZE: what the parallel engines may hold at once, in bytes;
    // 0: a quarter of the machine's memory.
    unsigned long long memory = 0;
    bool verbose = false;    // -v: list removed and appended members; with -t, tar -tv's lines
    EProgress progress = progressAuto;
    bool keepCompressed = false;  // --keep-compressed
    EIndex index = indexKeep;
    bool namesFromInput = false;  // @- or --files-from=-: names came from standard input
    // Standard input or output was closed when zotar started (it now holds
    // /dev/null): no names or archive can come from it, no archive go to it.
    bool inputClosed = false;
    bool outputClosed = false;

    // ARCHIVE "-": the archive comes on standard input, the new one leaves
    // on standard output (a file of that name is reached as "./-").
    bool ArchiveIsPipe() const { return archive == "-"; }
};
