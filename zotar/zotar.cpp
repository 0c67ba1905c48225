// CTarProcessor: the delete and update operations, each one pass from the
// old archive through the member-removal filter into a new compressed
// temporary file, which then takes the archive's place in one rename.
#include "zotar.h"

#include <cerrno>
#include <cstdio>

#include "ArchiveFormat.h"
#include "EscapeName.h"
#include "FileReadAt.h"
#include "LibBZip2BlockEncoder.h"
#include "LzmaBlockEncoder.h"
#include "FileSystem.h"
#include "ProcessorCount.h"
#include "OSErrorMessage.h"
#include "SmartPtr.h"
#include "SpliceMap.h"
#include "StdFile.h"
#include "StreamFilterChildProcess.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFile.h"
#include "StreamReadFilterBZip2.h"
#include "StreamReadFilterBZip2Blocks.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterPlain.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterBZip2.h"
#include "StreamWriteFilterBZip2Splice.h"
#include "StreamWriteFilterGzip.h"
#include "StreamWriteFilterGzipSplice.h"
#include "StreamWriteFilterPlain.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterXzSplice.h"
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

// The temporary archive is created new and private (0600), never through a
// link planted under its name; it gets the archive's permissions only once
// it is complete.
const int tempFileMode = StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate | StdFile::modeNew;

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

// Finishes the compressed stream and closes the temporary file; on success
// gives it the archive's permission bits (owner and group too, as root)
// and puts its data on disk, so that the rename that follows can only ever
// show the complete new archive.
bool FinishTemporary(IStreamWrite& compressor, const Estring& archive, const Estring& tempName,
                     bool ok, EStreamError& outputError)
{
    if (!compressor.CloseAll()) {
        outputError = compressor.GetWriteError();
        return false;
    }
    if (!ok)
        return false;
    int rc = AdoptAttributesAndSync(tempName.str(), archive.str());
    if (rc != 0) {
        outputError = EStreamError::FromOS(rc);
        return false;
    }
    return true;
}

void ReportErrors(const EStreamError& inputError, const EStreamError& outputError)
{
    if (inputError.Failed()) {
        fputs("Error reading input: ", stderr);
        fputs(inputError.message.str(), stderr);
    }
    if (outputError.Failed()) {
        fputs("Error writing output: ", stderr);
        fputs(outputError.message.str(), stderr);
    }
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
        return new CStreamReadFilterXzBlocks(source, &map);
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

// The streams of one operation, built in data order and destroyed in the
// reverse: the compressor before the temporary file below it, the removal
// filter before the decompressor and the archive file below them, the
// splice map and the old archive's second handle after all of them.
struct CArchiveChain
{
    CArchiveChain(TParameters& params, bool stopAtEnd)
        : archiveFile(params.archive),
          decompressor(MakeChainDecompressor(params, &archiveFile, spliceMap)),
          members(decompressor.get(), params.names, stopAtEnd, true),
          tempName(FreshTempName(params.archive)),
          tempFile(tempName, tempFileMode),
          compressor(MakeChainCompressor(params, &tempFile, spliceMap, oldArchive)),
          output(compressor.get())
    {
        if (params.keepCompressed) {
            members.SetSpliceMap(&spliceMap);
            (void)oldArchive.Open(params.archive);  // a failure shows when a block is copied
        }
    }

    // ARCHIVE.tmp; a leftover from an earlier run is removed so that the
    // file can be created new.
    static Estring FreshTempName(const Estring& archive)
    {
        Estring name = archive + ".tmp";
        (void)DeleteFile(name.str());
        return name;
    }

    CSpliceMap spliceMap;
    CFileReadAt oldArchive;
    CStreamReadFile archiveFile;
    TSmartPtr<IStreamReadFilter> decompressor;
    CStreamFilterReadTarRemove members;
    Estring tempName;
    CStreamWriteFile tempFile;
    TSmartPtr<IStreamWriteFilter> compressor;
    // Compression runs on a thread of its own, beside the reading,
    // decompressing and filtering of this one: the two cores of a pipeline.
    CStreamWriteFilterAsync output;
};

}  // namespace

Estring QuoteName(const Estring& name)
{
    bool quote = name.chr(' ') >= 0 || name.chr('%') >= 0 || name.chr('&') >= 0 || name.chr('+') >= 0 ||
                 name[0] == '-';
    Estring escaped;
    for (int i = 0; i < name.length(); i++) {
        char c = name[i];
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return quote ? "\"" + escaped + "\"" : escaped;
}

CTarProcessor::CTarProcessor(TParameters& params) : params(params) {}

// The first bytes of the archive; n is 0 for an empty file and -1 when the
// file cannot be read (the chain then reports why, as for any archive).
static int ReadHead(const Estring& archive, unsigned char* head)
{
    CStreamReadFile file(archive);
    int got = 0;
    while (got < CArchiveFormat::headSize) {
        int n = CArchiveFormat::headSize - got;
        if (!file.Read(head + got, n))
            return file.GetReadError().Failed() ? -1 : got;
        got += n;
    }
    return got;
}

// Copying old compressed blocks means reading the archive again at their
// offsets, which only a regular file allows. An archive that cannot be
// opened is left to the chain, which reports it as without the option.
bool CTarProcessor::CheckKeepCompressed()
{
    if (!params.keepCompressed)
        return true;
    CFileReadAt probe;
    if (probe.Open(params.archive) != EINVAL)
        return true;
    fprintf(stderr, "zotar: %s is not a regular file, which --keep-compressed needs\n",
            EscapeName(params.archive).str());
    return false;
}

// The format the archive's first bytes name, checked against -b or -x.
bool CTarProcessor::ResolveFormat()
{
    unsigned char head[CArchiveFormat::headSize];
    int n = ReadHead(params.archive, head);
    if (n < 0)
        return true;
    return CArchiveFormat::Resolve(params, head, n);
}

bool CTarProcessor::Run()
{
    if (params.operation == TParameters::opNone)
        return true;
    if (params.threads <= 0)
        params.threads = ProcessorCount();
    if (!CheckKeepCompressed() || !ResolveFormat())
        return false;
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
    (void)threads;
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamReadFilterGzip(source);
    case TParameters::cmpBZip2:
        return new CStreamReadFilterBZip2(source);
    case TParameters::cmpXz:
        return new CStreamReadFilterXz(source);
    case TParameters::cmpPlain:
        return new CStreamReadFilterPlain(source);
    case TParameters::cmpZstd:
        break;
    }
    return nullptr;
}

IStreamWriteFilter* CTarProcessor::MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target,
                                                  int level, int threads)
{
    (void)threads;
    if (level <= 0)
        level = compressor == TParameters::cmpZstd ? zstdCompressionLevel : compressionLevel;
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamWriteFilterGzip(target, level);
    case TParameters::cmpBZip2:
        return new CStreamWriteFilterBZip2(target, level);
    case TParameters::cmpXz:
        return new CStreamWriteFilterXz(target, level);
    case TParameters::cmpPlain:
        return new CStreamWriteFilterPlain(target);
    case TParameters::cmpZstd:
        break;
    }
    return nullptr;
}

Estring CTarProcessor::MakeCommand(const Estring& first)
{
    // tar takes a quoted "-name" as an option all the same; "--" ends its
    // option parsing, so such a name can only ever be a file.
    bool dashName = false;
    for (int i = 0; i < params.names.GetCount(); i++) {
        if ((*params.names.Get(i))[0] == '-')
            dashName = true;
    }
    Estring command(first);
    if (dashName && params.names.GetCount() > 0)
        command += " --";
    for (int i = 0; i < params.names.GetCount(); i++) {
        command += ' ';
        command += QuoteName(*params.names.Get(i));
    }
    return command;
}

bool CTarProcessor::Replace(const Estring& archive, const Estring& tempName)
{
    // One rename replaces the archive atomically: at no moment is its name
    // missing or holding a partial file.
    int rc = MoveFile(tempName.str(), archive.str());
    if (rc != 0) {
        fprintf(stderr, "Unable to rename %s: %s\n", tempName.str(), GetOSErrorMsg(rc).str());
        return false;
    }
    // The rename has happened; a directory that cannot be synced does not
    // undo it, so the result of the sync is ignored on purpose.
    (void)SyncDirectoryOf(archive.str());
    return true;
}

bool CTarProcessor::Delete()
{
    CArchiveChain chain(params, false);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[deleteBufferSize];

    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    chain.archiveFile.Close();
    ok = FinishTemporary(chain.output, params.archive, chain.tempName, ok, outputError);
    ReportErrors(inputError, outputError);
    if (ok)
        ok = Replace(params.archive, chain.tempName);
    return ok;
}

bool CTarProcessor::Update()
{
    CArchiveChain chain(params, true);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[updateBufferSize];

    // The old members up to the old end-of-archive marker; tar is started
    // only once all of them were copied without error.
    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    if (ok) {
        CStreamFilterChildProcess tar(MakeCommand("tar -f - -c"));
        ok = Pump(tar, chain.output, buffer, sizeof buffer, inputError, outputError);
        if (!ok)
            DrainChild(tar, buffer, sizeof buffer);
        if (!CheckChild(tar))
            ok = false;
    }
    if (ok)
        ok = FinishTemporary(chain.output, params.archive, chain.tempName, ok, outputError);
    ReportErrors(inputError, outputError);
    chain.archiveFile.Close();
    if (ok)
        ok = Replace(params.archive, chain.tempName);
    // After any failure the archive is unchanged, so the partial temporary
    // file is of no use to anyone.
    if (!ok)
        (void)DeleteFile(chain.tempName.str());
    return ok;
}
