// CTarProcessor: carries out a delete or an update over a chain of streams
// and puts the new archive in the old one's place.
#pragma once

#include "InterruptCleanup.h"
#include "MemoryBudget.h"
#include "Parameters.h"
#include "StatusLine.h"
#include "StreamInterfaces.h"

#include <atomic>
#include <cstdio>
#include <vector>

class CArchiveFile;
struct TOldIndex;
class CArchivePipe;
class CIndexMemberList;
class CMemberNameMatcher;
class CStreamWriteFilterIndexed;
struct TPassEnds;
struct TPassRules;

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

    // first, then the options that make tar read the names as a
    // NUL-separated list on its standard input, each name exactly as it is:
    // never unquoted, never taken for an option, however many there are.
    static Estring MakeCommand(const Estring& first);
    // The options that make tar pack as the old archive was written: pax
    // format when it has pax headers, and the extended attributes, ACLs
    // and SELinux contexts it stores; each begins with a blank.
    static Estring PackOptions(bool pax, bool xattrs, bool acls, bool selinux);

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
    // The archive as messages name it: its escaped name, or standard input.
    Estring ArchiveLabel() const;
    // Where -v lists members: standard output, or in pipe mode standard
    // error, since standard output carries the archive.
    FILE* ListingStream() const;
    // ok, after saying on failure that standard output holds no whole archive.
    static bool PipeResult(bool ok);
    // What a pass leaves for the next one when a name turned out to match
    // members that differ only in case and the archive must be read again
    // (see CMemberNameMatcher).
    struct TCaseRerun
    {
        std::vector<int> exactNames;  // names that now match exactly only
        long long linesOut = 0;       // -v lines the earlier passes gave
        bool again = false;           // set by a pass that must be run again
    };
    // One operation: the archive (or the pipe) opened and its format
    // resolved, then passes until one stands.
    bool Edit(const TPassRules& rules);
    // One pass of the operation between the given ends.
    bool PassThrough(const TPassRules& rules, const TPassEnds& ends, TCaseRerun& rerun);
    bool StopForCaseConflict(const CMemberNameMatcher& matcher, const TPassEnds& ends, TCaseRerun& rerun);
    // Whether the new archive may carry an index as asked; false with the
    // refusal printed.
    bool CheckIndexable() const;
    // The index the archive file ends in, if any (see TOldIndex).
    void ReadOldIndex(const CArchiveFile& archive, TOldIndex& old);
    // Says once that the archive's index was not believed.
    void ReportBadIndex();
    // One pass from the archive's index: only the pieces that hold a change
    // are read and encoded afresh. False when the archive turned out not to
    // be what the index says: nothing was printed or replaced, and a full
    // pass must be made instead. Otherwise true, with ok the pass's result.
    bool IndexedPass(const TPassRules& rules, const TPassEnds& ends, TOldIndex& old, TCaseRerun& rerun, bool& ok);
    // The end of an indexed pass: the new archive written (for an update
    // tar's output after the kept members) and put in the old one's place.
    bool FinishIndexedPass(const TPassRules& rules, const TPassEnds& ends, CStreamWriteFilterIndexed& writer,
                           CIndexMemberList& list, long long keptLength, unsigned char traits,
                           CMemberNameMatcher& matcher);
    // Runs tar on the names and copies its checked output to output; false
    // (the reason printed, unless it is in outputError) when tar failed or
    // its output is no complete archive.
    // packOptions: from PackOptions. packed: tar's bytes so far, for the
    // progress line. Its members are reported to memberIndex (null: none)
    // from new offset base.
    bool AppendTarOutput(IStreamWrite& output, const Estring& packOptions, std::atomic<long long>& packed,
                         char* buffer, int size, EStreamError& outputError, IMemberIndex* memberIndex,
                         long long base);
    // Opens and locks the archive before anything else is touched; false
    // with the failure reported.
    bool OpenArchive(CArchiveFile& archive);

    TParameters& params;  // not owned; only read
    CInterruptCleanup unwatched;  // the cleanup when none is given
    CInterruptCleanup& cleanup;
    CStatusLine statusLine;
    // What every parallel engine of a pass draws from (--memory); declared
    // before the passes' chains are made, so it outlives them.
    CMemoryBudget budget;
};
