// CArchiveLister: the archive opened for reading, its members matched and listed.
#include "ArchiveLister.h"

#include <cerrno>
#include <cstdio>

#include "ArchiveFile.h"
#include "ArchiveFormat.h"
#include "ArchiveIndexFile.h"
#include "ArchivePipe.h"
#include "EscapeName.h"
#include "FileReadAt.h"
#include "FileSystem.h"
#include "IndexMemberSource.h"
#include "MemberLineFormat.h"
#include "MemberNameMatcher.h"
#include "NotFoundNames.h"
#include "OSErrorMessage.h"
#include "PieceEncoder.h"
#include "ProgressMeter.h"
#include "StreamMemberSource.h"
#include "Terminal.h"

namespace {

void ReportInputError(const EStreamError& error)
{
    fputs("Error reading input: ", stderr);
    fputs(error.message.str(), stderr);
}

// Standard input cannot be read again: the user is told how to say which
// of the names' case twins is meant.
void ReportCaseConflict(TParameters& params, const CMemberNameMatcher& matcher)
{
    const CMemberNameMatcher::TCaseConflict& conflict = matcher.Conflicts().front();
    Estring line = "zotar: " + EscapeName(*params.names.Get(conflict.name)) +
                   " matches members that differ only in case (" + EscapeName(conflict.caseOnly) + ", " +
                   EscapeName(conflict.exact) + "); name them in a list file or use --no-ignore-case\n";
    fputs(line.str(), stderr);
}

}  // namespace

CArchiveLister::CArchiveLister(TParameters& params)
    : params(params),
      statusLine(CStatusLine::ModeFor(params.progress, IsTerminal(2))),
      budget(params.memory > 0 ? params.memory : CMemoryBudget::DefaultBytes())
{
}

CArchiveLister::~CArchiveLister() {}

Estring CArchiveLister::ArchiveLabel() const
{
    return params.ArchiveIsPipe() ? Estring("standard input") : EscapeName(params.archive);
}

bool CArchiveLister::Run() { return params.ArchiveIsPipe() ? ListPipe() : ListFile(); }

// The format comes from the first bytes, as for an edit; -b and -x check it.
bool CArchiveLister::ListFile()
{
    CArchiveFile archive(params.archive);
    EStreamError inputError;
    if (!archive.OpenShared(IsTerminal(2), inputError)) {
        if (inputError.Failed())
            ReportInputError(inputError);
        return false;
    }
    unsigned char head[CArchiveFormat::headSize];
    int got = 0;
    int rc = ReadAt(archive.Fd(), head, sizeof head, 0, got);
    if (rc != 0) {
        ReportInputError(EStreamError::FromOS(rc));
        return false;
    }
    if (!CArchiveFormat::Resolve(params, head, got))
        return false;
    CArchiveIndex index;
    if (ReadIndex(archive, index)) {
        CIndexMemberSource source(std::move(index));
        return List(source);
    }
    StartProgress(archive.BytesRead(), archive.Size());
    CStreamMemberSource source(params, archive, &archive, budget, statusLine, ArchiveLabel());
    const bool ok = List(source);
    EndProgress();
    return ok;
}

// An archive of a format with an indexed form may end in an index; one
// that checks throughout lists the members without the data, unless the
// tar holds what its members cannot show. A file that cannot be read here
// is read whole, which reports what is wrong with it.
bool CArchiveLister::ReadIndex(CArchiveFile& archive, CArchiveIndex& index)
{
    if (params.codec->pieceEncoder == nullptr)
        return false;
    const EIndexFormat format = std::unique_ptr<IPieceEncoder>(params.codec->pieceEncoder(0, 1, nullptr))->Format();
    CFileReadAt file;
    TIndexReadResult result;
    if (file.Open(archive.Target()) != 0 || CArchiveIndexFile::Read(file, format, result) != 0)
        return false;
    if (result.Ok()) {
        index = std::move(result.index);
        return (index.traits & CArchiveIndex::traitUnlisted) == 0;
    }
    if (result.fault != EIndexFault::badTrailer)
        statusLine.Print(stderr,
                         "zotar: " + ArchiveLabel() + ": the index does not match the archive; reading it whole\n");
    return false;
}

bool CArchiveLister::ListPipe()
{
    CArchivePipe pipe;
    EStreamError inputError;
    if (!pipe.ReadHead(inputError)) {
        ReportInputError(inputError);
        return false;
    }
    if (!CArchiveFormat::Resolve(params, pipe.Head(), pipe.HeadLength()))
        return false;
    StartProgress(pipe.BytesRead(), -1);
    CStreamMemberSource source(params, pipe.Source(), nullptr, budget, statusLine, ArchiveLabel());
    const bool ok = List(source);
    EndProgress();
    return ok;
}

void CArchiveLister::StartProgress(const std::atomic<long long>& done, long long total)
{
    progress = std::make_unique<CProgressMeter>(statusLine, done, total);
    progress->Start();
}

void CArchiveLister::EndProgress()
{
    progress.reset();
}

bool CArchiveLister::List(IMemberSource& source)
{
    TRerun rerun;
    for (;;) {
        switch (Pass(source, rerun)) {
        case passListed:
            return true;
        case passFailed:
            return false;
        case passAgain:
            if (!source.Restart())
                return false;
            break;
        }
    }
}

// One pass over the members. Lines go out as members come, until a name
// takes a member in another case only: from there on they are held, since
// the same name may yet match a member exactly and then must not have
// taken the other (the pass is run again with that name matching exactly).
CArchiveLister::EPass CArchiveLister::Pass(IMemberSource& source, TRerun& rerun)
{
    CMemberNameMatcher matcher(params.names, CMemberNameMatcher::matchAnyCase, true,
                               ".", params.wildcards, CMemberNameMatcher::RuleFor(params.caseMatching));
    for (int i : rerun.exactNames)
        matcher.RequireExact(i);
    CMemberLineFormat format(params.verbose);
    const bool everything = params.names.GetCount() == 0;
    long long skip = rerun.linesOut;
    std::vector<Estring> held;
    TMemberRecord record;
    bool written = true;
    while (written && source.Next(record)) {
        if (!CMemberLineFormat::Listed(record) || (!everything && !matcher.Drops(record.name)))
            continue;
        if (matcher.CaseConflict()) {
            if (!source.Restartable()) {
                ReportCaseConflict(params, matcher);
                return passFailed;
            }
            for (const CMemberNameMatcher::TCaseConflict& conflict : matcher.Conflicts())
                rerun.exactNames.push_back(conflict.name);
            return passAgain;
        }
        Estring line = format.Line(record);
        if (matcher.CaseOnlyDropped())
            held.push_back(line);
        else
            written = Write(line, skip, rerun.linesOut);
    }
    for (const Estring& line : held)
        written = written && Write(line, skip, rerun.linesOut);
    EndProgress();
    if (!written || OutputFailed() || !source.Complete())
        return passFailed;
    if (!everything)
        ReportNotFound(params.names, matcher);
    return passListed;
}

bool CArchiveLister::Write(const Estring& line, long long& skip, long long& linesOut)
{
    if (skip > 0) {
        skip--;
        return true;
    }
    // Without a status line to keep out of the way the lines are buffered:
    // a listing of many members is not one write per line.
    if (statusLine.Mode() == CStatusLine::modeOff)
        fputs(line.str(), stdout);
    else
        statusLine.Print(stdout, line);
    linesOut++;
    return !ferror(stdout);
}

// The lines are all out, or standard output failed on the way.
bool CArchiveLister::OutputFailed()
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return false;
    const int rc = errno;
    fputs("Error writing output: ", stderr);
    fputs(GetOSErrorMsg(rc).str(), stderr);
    return true;
}
