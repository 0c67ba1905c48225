// CTarProcessor: the delete and update operations, each one pass from the
// old archive through the member-removal filter into a new compressed
// temporary file, which then takes the archive's place in one rename.
#include "zotar.h"

#include <cerrno>
#include <cstdio>

#include "ArchiveFile.h"
#include "ArchiveFormat.h"
#include "ArchivePipe.h"
#include "ArchiveReplacement.h"
#include "EscapeName.h"
#include "FileReadAt.h"
#include "LibBZip2BlockEncoder.h"
#include "LzmaBlockEncoder.h"
#include "FileSystem.h"
#include "MemberListing.h"
#include "MemberNameMatcher.h"
#include "OSErrorMessage.h"
#include "ProcessorCount.h"
#include "ProgressMeter.h"
#include "RunChecks.h"
#include "SmartPtr.h"
#include "SpliceMap.h"
#include "StreamFilterChildProcess.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFilterBZip2Blocks.h"
#include "StreamReadFilterBZip2Parallel.h"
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
#include "Terminal.h"
#include "ZlibSegmentEncoder.h"

namespace {

const int deleteBufferSize = 16384;
const int updateBufferSize = 4096;
const int compressionLevel = 6;
const int zstdCompressionLevel = 3;  // zstd's own default
// New data per fresh xz block with --keep-compressed: small enough that the
// blocks of one seam are compressed by several threads, and that a later
// edit can copy most of them again; and per call of the encoder.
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
IStreamReadFilter* MakeChainDecompressor(TParameters& params, IStreamRead* source, ISpliceMap& map)
{
    if (params.keepCompressed && params.compressor == TParameters::cmpGzip)
        return new CStreamReadFilterGzip(source, &map);
    if (params.keepCompressed && params.compressor == TParameters::cmpBZip2)
        return new CStreamReadFilterBZip2Blocks(source, &map, params.threads);
    if (params.keepCompressed && params.compressor == TParameters::cmpXz)
        return new CStreamReadFilterXzBlocks(source, &map, params.threads);
    return CTarProcessor::MakeDecompressor(params.compressor, source, params.threads);
}

IStreamWriteFilter* MakeChainCompressor(TParameters& params, IStreamWrite* target, ISpliceMap& map,
                                        CFileReadAt& oldArchive)
{
    int level = params.level > 0 ? params.level : compressionLevel;
    if (params.keepCompressed && params.compressor == TParameters::cmpGzip)
        return new CStreamWriteFilterGzipSplice(target, map, oldArchive, new CZlibSegmentEncoder(level));
    if (params.keepCompressed && params.compressor == TParameters::cmpBZip2)
        return new CStreamWriteFilterBZip2Splice(target, map, oldArchive, new CLibBZip2BlockEncoder(level));
    if (params.keepCompressed && params.compressor == TParameters::cmpXz)
        return new CStreamWriteFilterXzSplice(target, map, oldArchive,
                                              new CLzmaBlockEncoder(level, xzFreshBlock, xzFreshChunk, params.threads));
    return CTarProcessor::MakeCompressor(params.compressor, target, params.level, params.threads);
}

// The streams of one operation between the pass's ends, built in data
// order and destroyed in the reverse: the compressor before the target
// below it, the removal filter before the decompressor, the splice map and
// the old archive's second handle after all of them. The progress meter
// watches the archive's bytes from the start of the pass to EndPass.
struct CArchiveChain
{
    CArchiveChain(TParameters& params, const TPassEnds& ends, CStatusLine& statusLine, bool stopAtEnd,
                  CMemberNameMatcher::EMode mode)
        : decompressor(MakeChainDecompressor(params, ends.source, spliceMap)),
          matcher(params.names, mode, true, params.directory.length() > 0 ? params.directory : Estring("."),
                  params.wildcards),
          members(decompressor.get(), matcher, stopAtEnd),
          compressor(MakeChainCompressor(params, ends.target, spliceMap, oldArchive)),
          output(*compressor),
          progress(statusLine, *ends.bytesRead, ends.size)
    {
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
    TSmartPtr<IStreamReadFilter> decompressor;
    CMemberNameMatcher matcher;
    CStreamFilterReadTarRemove members;
    TSmartPtr<IStreamWriteFilter> compressor;
    IStreamWriteFilter& output;  // the top of the write side: the compressor
    CProgressMeter progress;
};

}  // namespace


CTarProcessor::CTarProcessor(TParameters& params) : CTarProcessor(params, unwatched) {}

CTarProcessor::CTarProcessor(TParameters& params, CInterruptCleanup& cleanup)
    : params(params), cleanup(cleanup), statusLine(CStatusLine::ModeFor(params.progress, IsTerminal(2)))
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
                                                   int threads)
{
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamReadFilterGzip(source);
    case TParameters::cmpBZip2:
        return new CStreamReadFilterBZip2Parallel(source, threads);
    case TParameters::cmpXz:
        return new CStreamReadFilterXz(source, threads);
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
                                                  int level, int threads)
{
    if (level <= 0)
        level = compressor == TParameters::cmpZstd ? zstdCompressionLevel : compressionLevel;
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamWriteFilterGzipParallel(target, level, threads);
    case TParameters::cmpBZip2:
        return new CStreamWriteFilterBZip2Parallel(target, level, threads);
    case TParameters::cmpXz:
        return new CStreamWriteFilterXz(target, level, threads);
    case TParameters::cmpZstd:
        return new CStreamWriteFilterZstd(target, level, threads);
    case TParameters::cmpPlain:
        return new CStreamWriteFilterPlain(target);
    }
    return nullptr;
}

Estring CTarProcessor::MakeCommand(const Estring& first)
{
    // GNU tar reads -T's list with the options given before it: --null
    // splits it at NUL bytes only, --verbatim-files-from keeps a name that
    // begins with '-' a name, --no-unquote keeps its backslashes.
    return first + " --null --verbatim-files-from --no-unquote -T -";
}

// tar's output passes through a removal filter without names, which checks
// every header and member as it goes; what reaches the new archive must end
// in an end-of-archive marker, or the archive would end in a damaged member
// or lack the end of what tar meant to store.
bool CTarProcessor::AppendTarOutput(IStreamWrite& output, char* buffer, int size, EStreamError& outputError)
{
    // The names go to tar on its standard input, written by the filter's
    // input thread while this one copies tar's output: neither side can
    // stall the other, and no command-line length limits their number.
    CStreamReadNameList names(params.names);
    CInterruptCleanup::CChildGuard guard(cleanup);
    CStreamFilterChildProcess tar(MakeCommand("tar -f - -c"), params.directory);
    guard.Register(tar.ChildPid());
    if (tar.Ok()) {
        tar.RequireWholeInput();
        tar.SetInput(&names);
    }
    FnStringCollection noNames;
    CStreamFilterReadTarRemove appended(&tar, noNames, false, false);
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
    if (IsPipe()) {
        CArchivePipe pipe;
        if (!OpenPipe(pipe))
            return false;
        return PipeResult(DeleteThrough({&pipe.Source(), &pipe.BytesRead(), -1, &pipe.Target(), nullptr, nullptr}));
    }
    CArchiveFile archive(params.archive);
    if (!OpenArchive(archive) || !ResolveFormat(archive))
        return false;
    CArchiveReplacement replacement(archive, cleanup);
    return DeleteThrough(
        {&archive, &archive.BytesRead(), archive.Size(), &replacement.Stream(), &replacement, &archive.Target()});
}

bool CTarProcessor::DeleteThrough(const TPassEnds& ends)
{
    CArchiveChain chain(params, ends, statusLine, false, CMemberNameMatcher::matchAnyCase);
    CMemberListing listing(statusLine, nullptr, ListingStream());
    if (params.verbose)
        chain.members.SetObserver(&listing);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[deleteBufferSize];

    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    chain.EndPass();
    ok = FinishTemporary(chain.output, ends.replacement, ok, outputError);
    ReportRefusal(chain.members, inputError);
    ReportErrors(inputError, outputError);
    if (ok && ends.replacement != nullptr)
        ok = ends.replacement->Replace();
    if (ok)
        ReportNotFound(params.names, chain.matcher);
    return ok;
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
    CArchiveChain chain(params, ends, statusLine, true, CMemberNameMatcher::matchForUpdate);
    CMemberListing listing(statusLine, nullptr, ListingStream());
    if (params.verbose)
        chain.members.SetObserver(&listing);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[updateBufferSize];

    // The old members up to the old end-of-archive marker; tar is started
    // only once all of them were copied without error.
    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    ReportRefusal(chain.members, inputError);
    if (ok)
        ok = AppendTarOutput(chain.output, buffer, sizeof buffer, outputError);
    chain.EndPass();
    ok = FinishTemporary(chain.output, ends.replacement, ok, outputError);
    ReportErrors(inputError, outputError);
    if (ok && ends.replacement != nullptr)
        ok = ends.replacement->Replace();
    // After any failure the archive is unchanged, so the partial temporary
    // file is of no use to anyone.
    if (!ok && ends.replacement != nullptr)
        ends.replacement->Discard();
    return ok;
}
