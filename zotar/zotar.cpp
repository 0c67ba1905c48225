// CTarProcessor: the delete and update operations, each one pass from the
// old archive through the member-removal filter into a new compressed
// temporary file, which then takes the archive's place in one rename.
#include "zotar.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ArchiveFile.h"
#include "ArchiveFormat.h"
#include "ArchiveIndexFile.h"
#include "ArchiveLister.h"
#include "ArchivePipe.h"
#include "ArchiveReplacement.h"
#include "EscapeName.h"
#include "FileReadAt.h"
#include "FileSystem.h"
#include "HeldListing.h"
#include "IndexedCopy.h"
#include "IndexedEditPlan.h"
#include "IndexMemberList.h"
#include "MemberListing.h"
#include "MemberNameMatcher.h"
#include "NotFoundNames.h"
#include "OSErrorMessage.h"
#include "ProcessorCount.h"
#include "ProgressMeter.h"
#include "RunChecks.h"
#include "PieceEncoder.h"
#include "SmartPtr.h"
#include "SpliceMap.h"
#include "StreamFilterChildProcess.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFilterCount.h"
#include "StreamReadNameList.h"
#include "StreamWriteFilterIndexed.h"
#include "Terminal.h"
#include "TrailingData.h"

namespace {

const int passBufferSize = 16384;

// Copies until the source has nothing more; true unless a write failed, in
// which case the target's error is in outputError. Whether the source ended
// or failed is for the caller to ask the source.
bool CopyStream(IStreamRead& source, IStreamWrite& target, char* buffer, int size, EStreamError& outputError)
{
    for (;;) {
        int n = size;
        if (!source.Read(buffer, n))
            return true;
        if (!target.Write(buffer, n)) {
            outputError = target.GetWriteError();
            return false;
        }
    }
}

// CopyStream, then whether the source ended in an error (kept in
// inputError): true only when everything came and went through.
bool Pump(IStreamRead& source, IStreamWrite& target, char* buffer, int size, EStreamError& inputError,
          EStreamError& outputError)
{
    bool ok = CopyStream(source, target, buffer, size, outputError);
    if (source.GetReadError().Failed()) {
        inputError = source.GetReadError();
        ok = false;
    }
    return ok;
}

// Finishes the compressed stream and closes the temporary file (or
// standard output, when replacement is null); on success gives the file the
// archive's attributes and puts its data on disk, so that the rename that
// follows can only ever show the complete new archive. After a failure the
// chain is abandoned instead: no trailer, end marker or index follows the
// partial data, so that no reader can take it for a whole archive.
bool FinishTemporary(IStreamWrite& compressor, CArchiveReplacement* replacement, bool ok, EStreamError& outputError)
{
    if (!ok) {
        compressor.AbortAll();
        return false;
    }
    if (!compressor.CloseAll()) {
        outputError = compressor.GetWriteError();
        compressor.AbortAll();  // what CloseAll left open below
        return false;
    }
    return replacement == nullptr || replacement->Prepare(outputError);
}

// Running out of memory is said once, on whichever side it happened.
void ReportErrors(const EStreamError& inputError, const EStreamError& outputError)
{
    if (inputError.type == EStreamError::errMemory || outputError.type == EStreamError::errMemory) {
        CTarProcessor::ReportOutOfMemory();
        return;
    }
    if (inputError.Failed()) {
        fputs("Error reading input: ", stderr);
        fputs(inputError.message.str(), stderr);
    }
    if (outputError.Failed()) {
        fputs("Error writing output: ", stderr);
        fputs(outputError.message.str(), stderr);
    }
}

// A refused edit comes from the removal filter as a whole line for the
// user, not as a fault of the input: it is printed here, as it is, and no
// longer counts as an input error.
void ReportRefusal(const CStreamFilterReadTarRemove& members, EStreamError& inputError)
{
    if (!members.EditRefused())
        return;
    fputs(inputError.message.str(), stderr);
    inputError = EStreamError();
}

// After a failed copy tar may still be writing; read its output to the end
// so that it can finish instead of blocking on a full pipe while we wait.
void DrainChild(CStreamFilterChildProcess& child, char* buffer, int size)
{
    int n = size;
    while (child.Read(buffer, n))
        n = size;
}

// Waits for tar and says what went wrong with it: an archive is never
// replaced when tar could not run or did not succeed, since its output may
// then lack the files the user asked to store.
bool CheckChild(CStreamFilterChildProcess& child)
{
    if (!child.Ok()) {
        fprintf(stderr, "Unable to start tar: %s\n", child.StartErrorMessage().str());
        return false;
    }
    child.WaitChild();
    if (child.ChildSignal() != 0) {
        fprintf(stderr, "tar was ended by signal %d\n", child.ChildSignal());
        return false;
    }
    if (child.ChildExitStatus() != 0) {
        fprintf(stderr, "tar failed with exit status %d\n", child.ChildExitStatus());
        return false;
    }
    return true;
}

}  // namespace

// The two ends of one pass: the open archive and its replacement, or
// standard input and output (no replacement).
struct TPassEnds
{
    IStreamRead* source;
    const std::atomic<long long>* bytesRead;
    long long size;  // -1: unknown
    IStreamWrite* target;
    CArchiveReplacement* replacement;
    const Estring* oldFile;  // the archive to re-read by offset; null for a pipe
    bool indexed;            // the new archive is an indexed one (see CStreamWriteFilterIndexed)
    bool indexChanges;       // it gains or loses an index: it differs even when no member does
};

// What sets the passes of the two operations apart; everything else is
// one pass (CTarProcessor::PassThrough).
struct TPassRules
{
    bool stopAtEnd;                   // the copy of old members stops at their end-of-archive marker
    CMemberNameMatcher::EMode mode;   // how names match members
    bool appendTar;                   // tar's output of the names follows the old members
    bool reportNotFound;              // names that matched no member are listed
    // A name that took a member differing in case from one it matches
    // exactly makes the pass run again (see CMemberNameMatcher); -v lines
    // are held until the pass stands.
    bool caseRerun;
};

namespace {

// Delete: every old member read, the named ones left out.
const TPassRules deleteRules = {false, CMemberNameMatcher::matchAnyCase, false, true, true};
// Update: the old members of the names left out, tar's packing of them appended.
const TPassRules updateRules = {true, CMemberNameMatcher::matchForUpdate, true, false, false};

// With --keep-compressed the decompressor reports the old archive's blocks
// and the removal filter the runs it passed on, both to the splice map; the
// format's splice writer copies what they show to be untouched. A format
// without one takes the ordinary chain, and its reader reports nothing.
// An indexed archive is made of pieces of its own, so nothing is spliced
// into it.
bool Splicing(const TParameters& params, const TPassEnds& ends)
{
    return params.keepCompressed && params.codec->spliceWriter != nullptr && !ends.indexed;
}

IStreamReadFilter* MakeChainDecompressor(const TParameters& params, const TPassEnds& ends, ISpliceMap& map,
                                         CMemoryBudget& budget)
{
    return params.codec->reader(ends.source, params.threads, &budget, Splicing(params, ends) ? &map : nullptr);
}

// The writer of an indexed archive, for the format's pieces and carrier.
CStreamWriteFilterIndexed* MakeIndexedWriter(const TParameters& params, IStreamWrite* target, CMemoryBudget& budget,
                                             CIndexMemberList* members)
{
    std::unique_ptr<IPieceEncoder> encoder(params.codec->pieceEncoder(params.level, params.threads, &budget));
    return new CStreamWriteFilterIndexed(target, std::move(encoder), params.threads, &budget, members);
}

IStreamWriteFilter* MakeChainCompressor(const TParameters& params, const TPassEnds& ends, ISpliceMap& map,
                                        CFileReadAt& oldArchive, CMemoryBudget& budget, IMemberIndex* memberIndex,
                                        CIndexMemberList* indexList)
{
    const TCodecRow& codec = *params.codec;
    if (ends.indexed)
        return MakeIndexedWriter(params, ends.target, budget, indexList);
    if (Splicing(params, ends))
        return codec.spliceWriter(ends.target, map, oldArchive, params.level, params.threads, &budget, memberIndex);
    return codec.writer(ends.target, params.level, params.threads, &budget, memberIndex);
}

// An indexed archive lists its members in its own index, which replaces
// whatever member index the format keeps otherwise.
IMemberIndex* MakeMemberIndex(const TParameters& params, const TPassEnds& ends)
{
    if (ends.indexed)
        return new CIndexMemberList();
    return params.codec->memberIndex != nullptr ? params.codec->memberIndex() : nullptr;
}

// The bits of CArchiveIndex::traits.
unsigned char TraitBits(const CStreamFilterReadTarRemove::TArchiveTraits& traits)
{
    return static_cast<unsigned char>(
        (traits.pax ? CArchiveIndex::traitPax : 0) | (traits.xattrs ? CArchiveIndex::traitXattrs : 0) |
        (traits.acls ? CArchiveIndex::traitAcls : 0) | (traits.selinux ? CArchiveIndex::traitSelinux : 0) |
        (traits.unlisted ? CArchiveIndex::traitUnlisted : 0));
}

// The streams of one operation between the pass's ends, built in data
// order and destroyed in the reverse: the compressor before the target
// below it, the removal filter before the decompressor, the splice map,
// the member index and the old archive's second handle after all of them.
// The progress meter watches the archive's bytes from the start of the
// pass to EndPass. The member index, when the format has one, carries the
// members the removal filter passes (and an old index it finds behind the
// archive) to the compressor, as the splice map carries runs and blocks.
struct CArchiveChain
{
    CArchiveChain(TParameters& params, const TPassEnds& ends, CStatusLine& statusLine, bool stopAtEnd,
                  CMemberNameMatcher::EMode mode, CMemoryBudget& budget, const std::vector<int>& exactNames = {})
        : memberIndex(MakeMemberIndex(params, ends)),
          indexList(ends.indexed ? static_cast<CIndexMemberList*>(memberIndex.get()) : nullptr),
          decompressor(MakeChainDecompressor(params, ends, spliceMap, budget)),
          matcher(params.names, mode, true, params.directory.length() > 0 ? params.directory : Estring("."),
                  params.wildcards, CMemberNameMatcher::RuleFor(params.caseMatching)),
          members(decompressor.get(), matcher, stopAtEnd),
          compressor(MakeChainCompressor(params, ends, spliceMap, oldArchive, budget, memberIndex.get(), indexList)),
          output(*compressor),
          progress(statusLine, *ends.bytesRead, ends.size, &packed)
    {
        for (int i : exactNames)
            matcher.RequireExact(i);
        members.SetMemberIndex(memberIndex.get(), 0);
        if (Splicing(params, ends)) {
            members.SetSpliceMap(&spliceMap);
            // The file locked, reached through the links; a failure shows
            // when the first block is copied.
            if (ends.oldFile != nullptr)
                (void)oldArchive.Open(*ends.oldFile);
        }
        progress.Start();
    }

    // The pass is over: the progress line goes before anything is reported.
    void EndPass() { progress.Stop(); }

    CSpliceMap spliceMap;
    CFileReadAt oldArchive;
    std::atomic<long long> packed{0};  // bytes from an update's tar
    std::unique_ptr<IMemberIndex> memberIndex;  // null when the format keeps none
    CIndexMemberList* indexList;                // memberIndex, when the new archive is indexed; else null
    TSmartPtr<IStreamReadFilter> decompressor;
    CMemberNameMatcher matcher;
    CStreamFilterReadTarRemove members;
    TSmartPtr<IStreamWriteFilter> compressor;
    IStreamWriteFilter& output;  // the top of the write side: the compressor
    CProgressMeter progress;
};

// The checks of the compressed data (the CRCs, block checks and frame
// checksums of the formats) follow the data they cover, and an
// update stops reading tar data at the old end-of-archive marker, before
// them: the decompressor reads on to the end of its data, so that a damaged
// part that would be copied fails here, instead of being stored under a
// fresh, valid check. What it reads is skipped, and no block of it is
// offered for copying.
bool ReadToEnd(IStreamRead& decompressor, EStreamError& inputError)
{
    while (decompressor.Skip(1 << 20)) {
    }
    if (!decompressor.GetReadError().Failed())
        return true;
    inputError = decompressor.GetReadError();
    return false;
}

// Bytes after the compressed data: see CheckTrailingData.
bool CheckTrailing(const CArchiveChain& chain, CStatusLine& statusLine, const Estring& label)
{
    return CheckTrailingData(chain.decompressor->TrailingBytes(), chain.members.EndSeen(), statusLine, label);
}

// An edit with --keep-compressed that found the old archive to be one
// compressed block could copy nothing, since the change lies in it; with
// -v the user, who asked for copying, is told that it was rewritten whole.
// Without -v the edit stays silent, as every successful edit is.
void NoteWholeRewrite(const TParameters& params, const CArchiveChain& chain, CStatusLine& statusLine,
                      const Estring& label)
{
    if (params.verbose && params.keepCompressed && chain.spliceMap.BlocksSeen() == 1 &&
        chain.spliceMap.BlocksCopied() == 0)
        statusLine.Print(stderr, esprintf("zotar: %s: one compressed block; --keep-compressed rewrote it whole\n",
                                          label.str()));
}

// The end of a pass, ok: whether it went well so far. The new archive is
// finished and put in the old one's place, or abandoned and discarded; the
// refusal, the errors and (after success) the names not found are
// reported.
bool FinishPass(CArchiveChain& chain, const TPassRules& rules, const TPassEnds& ends, FnStringCollection& names, bool ok,
                EStreamError& inputError, EStreamError& outputError)
{
    // An edit that removed nothing and appends nothing leaves the archive
    // as it is: not even its time changes, and a copy that might differ in
    // its bytes is not put in its place.
    if (ok && !rules.appendTar && chain.members.RemovedCount() == 0 && !ends.indexChanges &&
        ends.replacement != nullptr) {
        chain.output.AbortAll();
        ends.replacement->Discard();
        if (rules.reportNotFound)
            ReportNotFound(names, chain.matcher);
        return true;
    }
    ok = FinishTemporary(chain.output, ends.replacement, ok, outputError);
    ReportRefusal(chain.members, inputError);
    ReportErrors(inputError, outputError);
    if (ok && ends.replacement != nullptr)
        ok = ends.replacement->Replace();
    if (!ok && ends.replacement != nullptr)
        ends.replacement->Discard();
    if (ok && rules.reportNotFound)
        ReportNotFound(names, chain.matcher);
    return ok;
}

}  // namespace


CTarProcessor::CTarProcessor(TParameters& params) : CTarProcessor(params, unwatched) {}

CTarProcessor::CTarProcessor(TParameters& params, CInterruptCleanup& cleanup)
    : params(params),
      cleanup(cleanup),
      statusLine(CStatusLine::ModeFor(params.progress, IsTerminal(2))),
      budget(params.memory > 0 ? params.memory : CMemoryBudget::DefaultBytes())
{
    cleanup.SetStatusLine(&statusLine);
}

CTarProcessor::~CTarProcessor() { cleanup.SetStatusLine(nullptr); }

// The format the archive's first bytes name, checked against -b or -x, and
// the level against the format; nothing has been created yet.
bool CTarProcessor::ResolveFormat(CArchiveFile& archive)
{
    unsigned char head[CArchiveFormat::headSize];
    int got = 0;
    int rc = ReadAt(archive.Fd(), head, sizeof head, 0, got);
    if (rc != 0) {
        fputs("Error reading input: ", stderr);
        fputs(GetOSErrorMsg(rc).str(), stderr);
        return false;
    }
    return CArchiveFormat::Resolve(params, head, got) && CheckLevel(params);
}

bool CTarProcessor::OpenPipe(CArchivePipe& pipe)
{
    EStreamError inputError;
    if (!pipe.ReadHead(inputError)) {
        ReportErrors(inputError, EStreamError());
        return false;
    }
    return CArchiveFormat::Resolve(params, pipe.Head(), pipe.HeadLength()) && CheckLevel(params);
}

void CTarProcessor::ReportOutOfMemory() { fputs("zotar: out of memory\n", stderr); }

bool CTarProcessor::IsPipe() const { return params.archive == "-"; }

Estring CTarProcessor::ArchiveLabel() const { return IsPipe() ? Estring("standard input") : EscapeName(params.archive); }

FILE* CTarProcessor::ListingStream() const { return IsPipe() ? stderr : stdout; }

// In pipe mode a failure cannot undo what already left on standard output:
// whoever reads it must be told that it is no whole archive.
bool CTarProcessor::PipeResult(bool ok)
{
    if (!ok)
        fputs("zotar: the output on standard output is incomplete\n", stderr);
    return ok;
}

bool CTarProcessor::Run()
{
    if (params.operation == TParameters::opNone)
        return true;
    if (params.threads <= 0)
        params.threads = ProcessorCount();
    switch (params.operation) {
    case TParameters::opUpdate:
        return Update();
    case TParameters::opDelete:
        return Delete();
    case TParameters::opList:
        return CArchiveLister(params).Run();
    default:
        return true;
    }
}

Estring CTarProcessor::MakeCommand(const Estring& first)
{
    // GNU tar reads -T's list with the options given before it: --null
    // splits it at NUL bytes only, --verbatim-files-from keeps a name that
    // begins with '-' a name, --no-unquote keeps its backslashes.
    return first + " --null --verbatim-files-from --no-unquote -T -";
}

Estring CTarProcessor::PackOptions(bool pax, bool xattrs, bool acls, bool selinux)
{
    Estring options;
    if (pax)
        options += " --format=posix";
    if (xattrs)
        options += " --xattrs";
    if (acls)
        options += " --acls";
    if (selinux)
        options += " --selinux";
    return options;
}

// tar's output passes through a removal filter without names, which checks
// every header and member as it goes; what reaches the new archive must end
// in an end-of-archive marker, or the archive would end in a damaged member
// or lack the end of what tar meant to store.
bool CTarProcessor::AppendTarOutput(IStreamWrite& output, const Estring& packOptions, std::atomic<long long>& packed,
                                    char* buffer, int size, EStreamError& outputError, IMemberIndex* memberIndex,
                                    long long base)
{
    // The names go to tar on its standard input, written by the filter's
    // input thread while this one copies tar's output: neither side can
    // stall the other, and no command-line length limits their number.
    CStreamReadNameList names(params.names);
    CInterruptCleanup::CChildGuard guard(cleanup);
    CStreamFilterChildProcess tar(MakeCommand("tar -f - -c" + packOptions), params.directory);
    guard.Register(tar.ChildPid());
    if (tar.Ok()) {
        tar.RequireWholeInput();
        tar.SetInput(&names);
    }
    FnStringCollection noNames;
    CStreamReadFilterCount counted;
    counted.SetInput(&tar);
    counted.Publish(&packed);
    CStreamFilterReadTarRemove appended(&counted, noNames, false, false);
    appended.SetMemberIndex(memberIndex, base);
    CMemberListing listing(statusLine, "+", ListingStream());
    if (params.verbose)
        appended.SetObserver(&listing);
    EStreamError tarError;
    bool ok = Pump(appended, output, buffer, size, tarError, outputError);
    if (!ok)
        DrainChild(tar, buffer, size);
    if (!CheckChild(tar))
        return false;
    if (!outputError.Failed() && (tarError.Failed() || !appended.EndSeen())) {
        fputs("zotar: tar produced an incomplete archive\n", stderr);
        return false;
    }
    return ok;
}

bool CTarProcessor::OpenArchive(CArchiveFile& archive)
{
    EStreamError inputError;
    EStreamError outputError;
    if (archive.Open(IsTerminal(2), inputError, outputError))
        return true;
    ReportErrors(inputError, outputError);
    return false;
}

bool CTarProcessor::Delete() { return Edit(deleteRules); }

bool CTarProcessor::Update() { return Edit(updateRules); }

// What the archive file says of an index at its end, read before the first
// pass: a carrier of the format there (present) whose index checks out
// (usable, the index in read.index).
struct TOldIndex
{
    CFileReadAt file;  // the archive, for the pieces an indexed pass reads
    TIndexReadResult read;
    bool present = false;
    bool usable = false;
};

bool CTarProcessor::CheckIndexable() const
{
    if (params.index != TParameters::indexMake || params.codec->pieceEncoder != nullptr)
        return true;
    fputs(esprintf("zotar: %s %s archive cannot carry an index\n", params.codec->article, params.codec->name).str(),
          stderr);
    return false;
}

// An archive that cannot be read here is read by the pass, which reports
// why; no index is assumed for it.
void CTarProcessor::ReadOldIndex(const CArchiveFile& archive, TOldIndex& old)
{
    if (params.codec->pieceEncoder == nullptr || old.file.Open(archive.Target()) != 0)
        return;
    std::unique_ptr<IPieceEncoder> codec(params.codec->pieceEncoder(params.level, 1, nullptr));
    if (CArchiveIndexFile::Read(old.file, codec->Format(), old.read) != 0)
        return;
    old.present = old.read.fault != EIndexFault::badTrailer;
    old.usable = old.read.Ok() && params.index != TParameters::indexDrop;
    if (old.present && !old.read.Ok() && params.index != TParameters::indexDrop)
        ReportBadIndex();
}

void CTarProcessor::ReportBadIndex()
{
    statusLine.Print(stderr, "zotar: " + ArchiveLabel() + ": the index does not match the archive; reading it whole\n");
}

bool CTarProcessor::Edit(const TPassRules& rules)
{
    TCaseRerun rerun;
    if (IsPipe()) {
        CArchivePipe pipe;
        if (!OpenPipe(pipe) || !CheckIndexable())
            return false;
        const bool indexed = params.index == TParameters::indexMake;
        return PipeResult(PassThrough(
            rules, {&pipe.Source(), &pipe.BytesRead(), -1, &pipe.Target(), nullptr, nullptr, indexed, indexed}, rerun));
    }
    CArchiveFile archive(params.archive);
    if (!OpenArchive(archive) || !ResolveFormat(archive) || !CheckIndexable())
        return false;
    TOldIndex old;
    ReadOldIndex(archive, old);
    // The new archive carries an index when asked to, or when the old one
    // carried one and was not told to drop it; it differs from the old one
    // even when no member changes when it gains or loses one.
    const bool indexed = params.codec->pieceEncoder != nullptr &&
                         (params.index == TParameters::indexMake ||
                          (params.index == TParameters::indexKeep && old.present));
    const bool indexChanges = indexed != old.present;
    // Each pass writes a new temporary file; one that must be run again
    // leaves nothing behind, and the lock is held throughout.
    for (;;) {
        CArchiveReplacement replacement(archive, cleanup);
        const TPassEnds ends = {&archive,      &archive.BytesRead(), archive.Size(), &replacement.Stream(),
                                &replacement,  &archive.Target(),    indexed,        indexChanges};
        bool ok = false;
        if (old.usable && !IndexedPass(rules, ends, old, rerun, ok)) {
            replacement.Discard();
            old.usable = false;
            ReportBadIndex();
            continue;
        }
        if (!old.usable)
            ok = PassThrough(rules, ends, rerun);
        if (!rerun.again)
            return ok;
        replacement.Discard();
        rerun.again = false;
        if (!old.usable && !archive.Rewind()) {
            ReportErrors(archive.GetReadError(), EStreamError());
            return false;
        }
    }
}

// The pass reads top to bottom like the chain it builds: the old members
// through the removal filter into the compressor; for an update the old
// compressed data checked to its end and tar's output after the members;
// then the new archive finished and put in the old one's place. Any
// failure abandons the chain and discards the temporary file: the archive
// stays as it was.
bool CTarProcessor::PassThrough(const TPassRules& rules, const TPassEnds& ends, TCaseRerun& rerun)
{
    CArchiveChain chain(params, ends, statusLine, rules.stopAtEnd, rules.mode, budget, rerun.exactNames);
    CMemberListing listing(statusLine, nullptr, ListingStream());
    CHeldListing heldListing(listing, chain.matcher, rerun.linesOut);
    if (params.verbose)
        chain.members.SetObserver(rules.caseRerun ? static_cast<IMemberObserver*>(&heldListing) : &listing);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[passBufferSize];

    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    if (rules.caseRerun && chain.members.CaseConflict()) {
        chain.EndPass();
        chain.output.AbortAll();
        rerun.linesOut = heldListing.LinesOut();
        return StopForCaseConflict(chain.matcher, ends, rerun);
    }
    heldListing.Release();
    // An update stopped at the old end-of-archive marker: an old member
    // index behind it is read first, so that a new one lists the new
    // members; then the old compressed data is read and checked to its end.
    if (ok && rules.stopAtEnd && !chain.members.ReadOldIndex()) {
        inputError = chain.members.GetReadError();
        ok = false;
    }
    if (ok && rules.stopAtEnd)
        ok = ReadToEnd(*chain.decompressor, inputError);
    ok = ok && CheckTrailing(chain, statusLine, ArchiveLabel());
    // tar is started only once all old members were copied without error:
    // the new ones are packed the way they were, so that pax times,
    // attributes and ACLs are not lost.
    if (ok && rules.appendTar) {
        const CStreamFilterReadTarRemove::TArchiveTraits& traits = chain.members.Traits();
        ok = AppendTarOutput(chain.output, PackOptions(traits.pax, traits.xattrs, traits.acls, traits.selinux),
                             chain.packed, buffer, sizeof buffer, outputError, chain.memberIndex.get(),
                             chain.members.Delivered());
    }
    chain.EndPass();
    if (chain.indexList != nullptr)
        chain.indexList->SetTraits(TraitBits(chain.members.Traits()));
    const bool rewritten = ok && (rules.appendTar || chain.members.RemovedCount() > 0 || ends.indexChanges);
    ok = FinishPass(chain, rules, ends, params.names, ok, inputError, outputError);
    if (ok && rewritten)
        NoteWholeRewrite(params, chain, statusLine, ArchiveLabel());
    return ok;
}

// A name matched a member exactly after it had taken another that differs
// only in case. An archive file is read again with exact matching for the
// names concerned; standard input cannot be, so the user is told how to
// say which is meant.
bool CTarProcessor::StopForCaseConflict(const CMemberNameMatcher& matcher, const TPassEnds& ends,
                                        TCaseRerun& rerun)
{
    if (ends.replacement == nullptr) {
        const CMemberNameMatcher::TCaseConflict& conflict = matcher.Conflicts().front();
        Estring line = "zotar: " + EscapeName(*params.names.Get(conflict.name)) +
                       " matches members that differ only in case (" + EscapeName(conflict.caseOnly) + ", " +
                       EscapeName(conflict.exact) + "); name them in a list file or use --no-ignore-case\n";
        fputs(line.str(), stderr);
        return false;
    }
    for (const CMemberNameMatcher::TCaseConflict& conflict : matcher.Conflicts())
        rerun.exactNames.push_back(conflict.name);
    rerun.again = true;
    return false;
}

// The plan decides from the index what goes, its -v lines held until the
// pieces have been read and found to be what the index says: an index
// that lies leaves nothing printed, and the full pass that follows says
// everything once.
bool CTarProcessor::IndexedPass(const TPassRules& rules, const TPassEnds& ends, TOldIndex& old, TCaseRerun& rerun,
                                bool& ok)
{
    const CArchiveIndex& index = old.read.index;
    CMemberNameMatcher matcher(params.names, rules.mode, true,
                               params.directory.length() > 0 ? params.directory : Estring("."), params.wildcards,
                               CMemberNameMatcher::RuleFor(params.caseMatching));
    for (int i : rerun.exactNames)
        matcher.RequireExact(i);
    CMemberListing listing(statusLine, nullptr, ListingStream());
    CHeldListing heldListing(listing, matcher, rerun.linesOut);
    CIndexedEditPlan plan;
    switch (plan.Make(index, matcher, params.verbose ? &heldListing : nullptr, rules.stopAtEnd)) {
    case CIndexedEditPlan::caseConflict:
        rerun.linesOut = heldListing.LinesOut();
        ok = StopForCaseConflict(matcher, ends, rerun);
        return true;
    case CIndexedEditPlan::refused:
        fputs(plan.Refusal().str(), stderr);
        ends.replacement->Discard();
        ok = false;
        return true;
    case CIndexedEditPlan::planned:
        break;
    }
    // Nothing goes and nothing comes: the archive stays as it is.
    if (!rules.appendTar && plan.RemovedCount() == 0 && !ends.indexChanges) {
        heldListing.Release();
        ends.replacement->Discard();
        if (rules.reportNotFound)
            ReportNotFound(params.names, matcher);
        ok = true;
        return true;
    }
    CIndexMemberList list;
    list.Add(plan.TakeMembers());
    std::unique_ptr<IPieceEncoder> codec(params.codec->pieceEncoder(params.level, 1, nullptr));
    std::unique_ptr<CStreamWriteFilterIndexed> writer(MakeIndexedWriter(params, ends.target, budget, &list));
    writer->SetCopyTarget(ends.replacement->CopyTarget());
    CIndexedCopy copy(old.file, index, *codec, *writer);
    const CIndexedCopy::EResult copied = copy.Run(plan.Kept(), plan.ZeroFrom());
    switch (copied) {
    case CIndexedCopy::mismatch:
        writer->AbortAll();
        return false;
    case CIndexedCopy::readFailed:
    case CIndexedCopy::writeFailed:
        writer->AbortAll();
        if (copied == CIndexedCopy::readFailed)
            ReportErrors(copy.Error(), EStreamError());
        else
            ReportErrors(EStreamError(), copy.Error());
        ends.replacement->Discard();
        ok = false;
        return true;
    case CIndexedCopy::done:
        break;
    }
    heldListing.Release();
    ok = FinishIndexedPass(rules, ends, *writer, list, plan.KeptLength(), index.traits, matcher);
    return true;
}

bool CTarProcessor::FinishIndexedPass(const TPassRules& rules, const TPassEnds& ends, CStreamWriteFilterIndexed& writer,
                                      CIndexMemberList& list, long long keptLength, unsigned char traits,
                                      CMemberNameMatcher& matcher)
{
    EStreamError outputError;
    bool ok = true;
    list.SetTraits(traits);
    if (rules.appendTar) {
        std::atomic<long long> packed{0};
        char buffer[passBufferSize];
        ok = AppendTarOutput(writer,
                             PackOptions((traits & CArchiveIndex::traitPax) != 0,
                                         (traits & CArchiveIndex::traitXattrs) != 0,
                                         (traits & CArchiveIndex::traitAcls) != 0,
                                         (traits & CArchiveIndex::traitSelinux) != 0),
                             packed, buffer, sizeof buffer, outputError, &list, keptLength);
    }
    ok = FinishTemporary(writer, ends.replacement, ok, outputError);
    ReportErrors(EStreamError(), outputError);
    if (ok)
        ok = ends.replacement->Replace();
    if (!ok)
        ends.replacement->Discard();
    if (ok && rules.reportNotFound)
        ReportNotFound(params.names, matcher);
    return ok;
}
