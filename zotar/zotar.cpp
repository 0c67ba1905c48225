// CTarProcessor: the delete and update operations, each one pass from the
// old archive through the member-removal filter into a new compressed
// temporary file, which then takes the archive's place in one rename.
#include "zotar.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ArchiveFile.h"
#include "ArchiveFormat.h"
#include "ArchivePipe.h"
#include "ArchiveReplacement.h"
#include "EscapeName.h"
#include "FileReadAt.h"
#include "LibBZip2BlockEncoder.h"
#include "LzmaBlockEncoder.h"
#include "FileSystem.h"
#include "HeldListing.h"
#include "MemberListing.h"
#include "MemberNameMatcher.h"
#include "OSErrorMessage.h"
#include "PixzFileIndex.h"
#include "ProcessorCount.h"
#include "ProgressMeter.h"
#include "RunChecks.h"
#include "SmartPtr.h"
#include "SpliceMap.h"
#include "StreamFilterChildProcess.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFilterBZip2Blocks.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterCount.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterPlain.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamReadFilterZstd.h"
#include "StreamReadNameList.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "StreamWriteFilterBZip2Splice.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterGzipSplice.h"
#include "StreamWriteFilterPlain.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterXzSplice.h"
#include "StreamWriteFilterZstd.h"
#include "StreamWriteFilterZstdSplice.h"
#include "Terminal.h"
#include "ZlibSegmentEncoder.h"

namespace {

const int deleteBufferSize = 16384;
const int updateBufferSize = 4096;
const int compressionLevel = 6;
const int zstdCompressionLevel = 3;  // zstd's own default
// New data per fresh xz block of a seam with --keep-compressed: small
// enough that the blocks of one seam are compressed by several threads,
// and that a later edit can copy most of them again; and per call of the
// encoder. Long fresh stretches get the ordinary writer's blocks.
const size_t xzFreshBlock = 1 << 20;
const size_t xzFreshChunk = 16 << 20;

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

// The names of a delete that matched no member; the edit stands. Standard
// error writes each call at once, so a long list goes out in pieces.
void ReportNotFound(FnStringCollection& names, const CMemberNameMatcher& matcher)
{
    Estring lines;
    const int count = names.GetCount();
    for (int i = 0; i < count; i++) {
        if (matcher.Found(i))
            continue;
        lines += "zotar: ";
        lines += EscapeName(*names.Get(i));
        lines += ": not found in archive\n";
        if (lines.length() >= 65536) {
            fputs(lines.str(), stderr);
            lines.clear();
        }
    }
    fputs(lines.str(), stderr);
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
};

namespace {

// With --keep-compressed the decompressor reports the old archive's blocks
// and the removal filter the runs it passed on, both to the splice map; the
// splicing compressor copies what they show to be untouched. Formats
// without a splicing pair use the ordinary chain (plain tar has nothing to
// compress).
IStreamReadFilter* MakeChainDecompressor(TParameters& params, IStreamRead* source, ISpliceMap& map,
                                         CMemoryBudget& budget)
{
    if (params.keepCompressed && params.compressor == TParameters::cmpGzip)
        return new CStreamReadFilterGzip(source, &map);
    if (params.keepCompressed && params.compressor == TParameters::cmpBZip2)
        return new CStreamReadFilterBZip2Blocks(source, &map, params.threads, &budget);
    if (params.keepCompressed && params.compressor == TParameters::cmpXz)
        return new CStreamReadFilterXzBlocks(source, &map, params.threads, &budget);
    if (params.keepCompressed && params.compressor == TParameters::cmpZstd)
        return new CStreamReadFilterZstd(source, params.threads, &budget, &map);
    return CTarProcessor::MakeDecompressor(params.compressor, source, params.threads, &budget);
}

CMemberNameMatcher::ECase CaseRule(const TParameters& params)
{
    switch (params.caseMatching) {
    case TParameters::caseIgnore:
        return CMemberNameMatcher::caseIgnore;
    case TParameters::caseExact:
        return CMemberNameMatcher::caseExact;
    default:
        return CMemberNameMatcher::caseAuto;
    }
}

// The blocks CStreamWriteFilterXz makes, so that an edit with nothing to
// copy gives the bytes it gives without --keep-compressed; one call takes a
// block for every thread that half the memory budget allows.
IXzBlockEncoder* MakeXzRunEncoder(int level, int threads, CMemoryBudget& budget)
{
    const uint64_t block = CStreamWriteFilterXz::defaultBlockSize;
    int used = CStreamWriteFilterXz::ThreadsWithinMemory(level, threads, block, budget.Bytes() / 2);
    return new CLzmaBlockEncoder(level, block, block * static_cast<uint64_t>(used), used, &budget);
}

IStreamWriteFilter* MakeChainCompressor(TParameters& params, IStreamWrite* target, ISpliceMap& map,
                                        CFileReadAt& oldArchive, CMemoryBudget& budget, IMemberIndex* memberIndex)
{
    int level = params.level > 0 ? params.level : compressionLevel;
    if (params.keepCompressed && params.compressor == TParameters::cmpGzip)
        return new CStreamWriteFilterGzipSplice(target, map, oldArchive, new CZlibSegmentEncoder(level));
    // bzip2's level is its block size: without --level, the old archive's.
    if (params.keepCompressed && params.compressor == TParameters::cmpBZip2)
        return new CStreamWriteFilterBZip2Splice(target, map, oldArchive, new CLibBZip2BlockEncoder(),
                                                 params.level);
    if (params.keepCompressed && params.compressor == TParameters::cmpXz) {
        CStreamWriteFilterXzSplice* xz = new CStreamWriteFilterXzSplice(
            target, map, oldArchive, new CLzmaBlockEncoder(level, xzFreshBlock, xzFreshChunk, params.threads, &budget),
            MakeXzRunEncoder(level, params.threads, budget));
        xz->SetMemberIndex(memberIndex);
        return xz;
    }
    if (params.keepCompressed && params.compressor == TParameters::cmpZstd)
        return new CStreamWriteFilterZstdSplice(target, map, oldArchive, params.level, params.threads, &budget);
    return CTarProcessor::MakeCompressor(params.compressor, target, params.level, params.threads, &budget,
                                         memberIndex);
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
        : memberIndex(CTarProcessor::MakeMemberIndex(params.compressor)),
          decompressor(MakeChainDecompressor(params, ends.source, spliceMap, budget)),
          matcher(params.names, mode, true, params.directory.length() > 0 ? params.directory : Estring("."),
                  params.wildcards, CaseRule(params)),
          members(decompressor.get(), matcher, stopAtEnd),
          compressor(MakeChainCompressor(params, ends.target, spliceMap, oldArchive, budget, memberIndex.get())),
          output(*compressor),
          progress(statusLine, *ends.bytesRead, ends.size, &packed)
    {
        for (int i : exactNames)
            matcher.RequireExact(i);
        members.SetMemberIndex(memberIndex.get(), 0);
        if (params.keepCompressed) {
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
    TSmartPtr<IStreamReadFilter> decompressor;
    CMemberNameMatcher matcher;
    CStreamFilterReadTarRemove members;
    TSmartPtr<IStreamWriteFilter> compressor;
    IStreamWriteFilter& output;  // the top of the write side: the compressor
    CProgressMeter progress;
};

// The checks of the compressed data (gzip's CRC, xz's block check, zstd's
// frame checksum, bzip2's stream CRC) follow the data they cover, and an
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

// Bytes after the compressed data that start no stream of it. Behind a
// complete tar archive no reader looks at them, and they are left out with
// a warning, as gzip warns of trailing garbage. Behind tar data that did not
// end they may be a stream whose first bytes were damaged, holding members
// the edit would silently lose: the edit fails. label: the archive's name as
// a message shows it.
bool CheckTrailing(const CArchiveChain& chain, CStatusLine& statusLine, const Estring& label)
{
    long long count = chain.decompressor->TrailingBytes();
    if (count == 0)
        return true;
    const bool one = count == 1;
    if (chain.members.EndSeen()) {
        statusLine.Print(stderr, esprintf("zotar: %s: %lld %s of trailing data after the compressed data ignored\n",
                                          label.str(), count, one ? "byte" : "bytes"));
        return true;
    }
    statusLine.Print(stderr, esprintf("zotar: %s: %lld %s after the compressed data %s no stream of it, and the "
                                      "tar data before %s lacks its end-of-archive marker\n",
                                      label.str(), count, one ? "byte" : "bytes", one ? "starts" : "start",
                                      one ? "it" : "them"));
    return false;
}

// An edit with --keep-compressed that found the old archive to be one
// compressed block could copy nothing, since the change lies in it; the
// user, who asked for copying, is told that it was rewritten whole.
void NoteWholeRewrite(const TParameters& params, const CArchiveChain& chain, CStatusLine& statusLine,
                      const Estring& label)
{
    if (params.keepCompressed && chain.spliceMap.BlocksSeen() == 1 && chain.spliceMap.BlocksCopied() == 0)
        statusLine.Print(stderr, esprintf("zotar: %s: one compressed block; --keep-compressed rewrote it whole\n",
                                          label.str()));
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
    default:
        return true;
    }
}

IStreamReadFilter* CTarProcessor::MakeDecompressor(TParameters::ECompressor compressor, IStreamRead* source,
                                                   int threads, CMemoryBudget* budget)
{
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamReadFilterGzip(source);
    case TParameters::cmpBZip2:
        return new CStreamReadFilterBZip2Parallel(source, threads, budget);
    case TParameters::cmpXz:
        return new CStreamReadFilterXz(source, threads, budget);
    case TParameters::cmpZstd:
        return new CStreamReadFilterZstd(source);
    case TParameters::cmpPlain:
        return new CStreamReadFilterPlain(source);
    }
    return nullptr;
}

// Every compressor works on its own worker threads, so the thread that
// reads, decompresses and filters goes on while they compress; the cut of
// the data into chunks, blocks or frames follows the data alone, so the
// archive is the same for any thread count.
IStreamWriteFilter* CTarProcessor::MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target,
                                                  int level, int threads, CMemoryBudget* budget,
                                                  IMemberIndex* memberIndex)
{
    if (level <= 0)
        level = compressor == TParameters::cmpZstd ? zstdCompressionLevel : compressionLevel;
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamWriteFilterGzipParallel(target, level, threads, budget);
    case TParameters::cmpBZip2:
        return new CStreamWriteFilterBZip2Parallel(target, level, threads, budget);
    case TParameters::cmpXz: {
        CStreamWriteFilterXz* xz =
            new CStreamWriteFilterXz(target, level, threads, CStreamWriteFilterXz::defaultBlockSize, budget);
        xz->SetMemberIndex(memberIndex);
        return xz;
    }
    case TParameters::cmpZstd:
        return new CStreamWriteFilterZstd(target, level, threads, CStreamWriteFilterZstd::defaultFrameSize, budget);
    case TParameters::cmpPlain:
        return new CStreamWriteFilterPlain(target);
    }
    return nullptr;
}

IMemberIndex* CTarProcessor::MakeMemberIndex(TParameters::ECompressor compressor)
{
    if (compressor == TParameters::cmpXz)
        return new CPixzFileIndex;
    return nullptr;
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

bool CTarProcessor::Delete()
{
    TDeleteRerun rerun;
    if (IsPipe()) {
        CArchivePipe pipe;
        if (!OpenPipe(pipe))
            return false;
        return PipeResult(
            DeleteThrough({&pipe.Source(), &pipe.BytesRead(), -1, &pipe.Target(), nullptr, nullptr}, rerun));
    }
    CArchiveFile archive(params.archive);
    if (!OpenArchive(archive) || !ResolveFormat(archive))
        return false;
    // Each pass writes a new temporary file; one that must be run again
    // leaves nothing behind, and the lock is held throughout.
    for (;;) {
        CArchiveReplacement replacement(archive, cleanup);
        bool ok = DeleteThrough(
            {&archive, &archive.BytesRead(), archive.Size(), &replacement.Stream(), &replacement, &archive.Target()},
            rerun);
        if (!rerun.again)
            return ok;
        replacement.Discard();
        rerun.again = false;
        if (!archive.Rewind()) {
            ReportErrors(archive.GetReadError(), EStreamError());
            return false;
        }
    }
}

bool CTarProcessor::DeleteThrough(const TPassEnds& ends, TDeleteRerun& rerun)
{
    CArchiveChain chain(params, ends, statusLine, false, CMemberNameMatcher::matchAnyCase, budget,
                        rerun.exactNames);
    CMemberListing listing(statusLine, nullptr, ListingStream());
    CHeldListing heldListing(listing, chain.matcher, rerun.linesOut);
    if (params.verbose)
        chain.members.SetObserver(&heldListing);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[deleteBufferSize];

    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    chain.EndPass();
    if (chain.members.CaseConflict()) {
        chain.output.AbortAll();
        rerun.linesOut = heldListing.LinesOut();
        return StopForCaseConflict(chain.matcher, ends, rerun);
    }
    heldListing.Release();
    ok = ok && CheckTrailing(chain, statusLine, ArchiveLabel());
    // A delete that removed nothing leaves the archive as it is: not even
    // its time changes, and a copy that might differ in its bytes is not
    // put in its place.
    if (ok && chain.members.RemovedCount() == 0 && ends.replacement != nullptr) {
        chain.output.AbortAll();
        ends.replacement->Discard();
        ReportNotFound(params.names, chain.matcher);
        return true;
    }
    ok = FinishTemporary(chain.output, ends.replacement, ok, outputError);
    ReportRefusal(chain.members, inputError);
    ReportErrors(inputError, outputError);
    if (ok && ends.replacement != nullptr)
        ok = ends.replacement->Replace();
    if (!ok && ends.replacement != nullptr)
        ends.replacement->Discard();
    if (ok) {
        ReportNotFound(params.names, chain.matcher);
        NoteWholeRewrite(params, chain, statusLine, ArchiveLabel());
    }
    return ok;
}

// A name matched a member exactly after it had taken another that differs
// only in case. An archive file is read again with exact matching for the
// names concerned; standard input cannot be, so the user is told how to
// say which is meant.
bool CTarProcessor::StopForCaseConflict(const CMemberNameMatcher& matcher, const TPassEnds& ends,
                                        TDeleteRerun& rerun)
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

bool CTarProcessor::Update()
{
    if (IsPipe()) {
        CArchivePipe pipe;
        if (!OpenPipe(pipe))
            return false;
        return PipeResult(UpdateThrough({&pipe.Source(), &pipe.BytesRead(), -1, &pipe.Target(), nullptr, nullptr}));
    }
    CArchiveFile archive(params.archive);
    if (!OpenArchive(archive) || !ResolveFormat(archive))
        return false;
    CArchiveReplacement replacement(archive, cleanup);
    return UpdateThrough(
        {&archive, &archive.BytesRead(), archive.Size(), &replacement.Stream(), &replacement, &archive.Target()});
}

bool CTarProcessor::UpdateThrough(const TPassEnds& ends)
{
    CArchiveChain chain(params, ends, statusLine, true, CMemberNameMatcher::matchForUpdate, budget);
    CMemberListing listing(statusLine, nullptr, ListingStream());
    if (params.verbose)
        chain.members.SetObserver(&listing);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[updateBufferSize];

    // The old members up to the old end-of-archive marker; tar is started
    // only once all of them were copied without error and the old
    // compressed data was read and checked to its end. An old member index
    // behind the marker is read first, so that a new one lists the new
    // members.
    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    ReportRefusal(chain.members, inputError);
    if (ok && !chain.members.ReadOldIndex()) {
        inputError = chain.members.GetReadError();
        ok = false;
    }
    ok = ok && ReadToEnd(*chain.decompressor, inputError) && CheckTrailing(chain, statusLine, ArchiveLabel());
    // The old members have all been read: the new ones are packed the way
    // they were, so that pax times, attributes and ACLs are not lost.
    if (ok) {
        const CStreamFilterReadTarRemove::TArchiveTraits& traits = chain.members.Traits();
        ok = AppendTarOutput(chain.output, PackOptions(traits.pax, traits.xattrs, traits.acls, traits.selinux),
                             chain.packed, buffer, sizeof buffer, outputError, chain.memberIndex.get(),
                             chain.members.Delivered());
    }
    chain.EndPass();
    ok = FinishTemporary(chain.output, ends.replacement, ok, outputError);
    ReportErrors(inputError, outputError);
    if (ok && ends.replacement != nullptr)
        ok = ends.replacement->Replace();
    // After any failure the archive is unchanged, so the partial temporary
    // file is of no use to anyone.
    if (!ok && ends.replacement != nullptr)
        ends.replacement->Discard();
    if (ok)
        NoteWholeRewrite(params, chain, statusLine, ArchiveLabel());
    return ok;
}
