// CArchiveLister: -t and -tv, an archive's members on standard output.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "MemberSource.h"
#include "MemoryBudget.h"
#include "Parameters.h"
#include "ProgressMeter.h"
#include "StatusLine.h"

class CArchiveFile;
class CArchiveIndex;
class CArchivePipe;

// Lists the members in archive order, one line each (CMemberLineFormat).
// Names select members as a delete's names do: by full path or parent
// directory, as patterns with --wildcards, by the same case rules; names
// that select nothing are reported as a delete reports them. Nothing is
// written: the archive is read under a shared lock (see
// CArchiveFile::OpenShared), or from standard input.
class CArchiveLister
{
public:
    // params is not owned; its thread count must be set. The format found
    // is stored in it, as an edit stores it.
    explicit CArchiveLister(TParameters& params);
    ~CArchiveLister();
    CArchiveLister(const CArchiveLister&) = delete;
    CArchiveLister& operator=(const CArchiveLister&) = delete;

    // True when every member was read and every line written; failures
    // have been printed, and a listing cut short by one is incomplete.
    bool Run();

    // The listing of source's members; Run's result.
    bool List(IMemberSource& source);

private:
    enum EPass { passListed, passFailed, passAgain };
    // What a pass leaves for the next when a name turned out to match
    // members that differ only in case (see CMemberNameMatcher): the
    // lines are the same up to the first member a name took in another
    // case only; those already written are not written again.
    struct TRerun
    {
        std::vector<int> exactNames;  // names that now match exactly only
        long long linesOut = 0;       // lines written by earlier passes
    };

    bool ListFile();
    // True with index set when the archive ends in an index of its format
    // that checks; false when it has none, or one that does not (then said
    // on stderr).
    bool ReadIndex(CArchiveFile& archive, CArchiveIndex& index);
    bool ListPipe();
    // Shows the progress of the archive's bytes read (done) on the status
    // line until EndProgress, which must come before done goes.
    void StartProgress(const std::atomic<long long>& done, long long total);
    void EndProgress();
    EPass Pass(IMemberSource& source, TRerun& rerun);
    // Writes line unless skip is still above 0 (then counts it down); false
    // once standard output has failed.
    bool Write(const Estring& line, long long& skip, long long& linesOut);
    bool OutputFailed();
    // The archive as messages name it: its escaped name, or standard input.
    Estring ArchiveLabel() const;

    TParameters& params;  // not owned
    CStatusLine statusLine;
    std::unique_ptr<CProgressMeter> progress;  // while the members are read
    CMemoryBudget budget;  // what the decompressor's engines draw from
};
