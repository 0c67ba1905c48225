// CTarProcessor: the delete and update operations, each one pass from the
// old archive through the member-removal filter into a new compressed
// temporary file, which then takes the archive's place in one rename.
#include "zotar.h"

#include <cstdio>

#include "ArchiveFile.h"
#include "ArchiveReplacement.h"
#include "ProgressMeter.h"
#include "SmartPtr.h"
#include "StreamFilterChildProcess.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFilterBZip2.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterXz.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterBZip2.h"
#include "StreamWriteFilterGzip.h"
#include "StreamWriteFilterXz.h"
#include "Terminal.h"

namespace {

const int deleteBufferSize = 16384;
const int updateBufferSize = 4096;
const int compressionLevel = 6;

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
// gives it the archive's attributes and puts its data on disk, so that the
// rename that follows can only ever show the complete new archive.
bool FinishTemporary(IStreamWrite& compressor, CArchiveReplacement& replacement, bool ok, EStreamError& outputError)
{
    if (!compressor.CloseAll()) {
        outputError = compressor.GetWriteError();
        return false;
    }
    if (!ok)
        return false;
    return replacement.Prepare(outputError);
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

// The streams of one operation over the open archive, built in data order
// and destroyed in the reverse: the compressor before the temporary file
// below it, the removal filter before the decompressor. The progress meter
// watches the archive's bytes from the start of the pass to EndPass.
struct CArchiveChain
{
    CArchiveChain(TParameters& params, CArchiveFile& archive, CInterruptCleanup& cleanup, CStatusLine& statusLine,
                  bool stopAtEnd)
        : decompressor(CTarProcessor::MakeDecompressor(params.compressor, &archive)),
          members(decompressor.get(), params.names, stopAtEnd, true),
          replacement(archive, cleanup),
          compressor(CTarProcessor::MakeCompressor(params.compressor, &replacement.Stream())),
          output(compressor.get()),
          progress(statusLine, archive.BytesRead(), archive.Size())
    {
        progress.Start();
    }

    // The pass is over: the progress line goes before anything is reported.
    void EndPass() { progress.Stop(); }

    TSmartPtr<IStreamReadFilter> decompressor;
    CStreamFilterReadTarRemove members;
    CArchiveReplacement replacement;
    TSmartPtr<IStreamWriteFilter> compressor;
    // Compression runs on a thread of its own, beside the reading,
    // decompressing and filtering of this one: the two cores of a pipeline.
    CStreamWriteFilterAsync output;
    CProgressMeter progress;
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

CTarProcessor::CTarProcessor(TParameters& params) : CTarProcessor(params, unwatched) {}

CTarProcessor::CTarProcessor(TParameters& params, CInterruptCleanup& cleanup)
    : params(params), cleanup(cleanup), statusLine(CStatusLine::ModeFor(params.progress, IsTerminal(2)))
{
    cleanup.SetStatusLine(&statusLine);
}

CTarProcessor::~CTarProcessor() { cleanup.SetStatusLine(nullptr); }

bool CTarProcessor::Run()
{
    switch (params.operation) {
    case TParameters::opUpdate:
        return Update();
    case TParameters::opDelete:
        return Delete();
    default:
        return true;
    }
}

IStreamReadFilter* CTarProcessor::MakeDecompressor(TParameters::ECompressor compressor, IStreamRead* source)
{
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamReadFilterGzip(source);
    case TParameters::cmpBZip2:
        return new CStreamReadFilterBZip2(source);
    case TParameters::cmpXz:
        return new CStreamReadFilterXz(source);
    case TParameters::cmpZstd:
    case TParameters::cmpPlain:
        break;
    }
    return nullptr;
}

IStreamWriteFilter* CTarProcessor::MakeCompressor(TParameters::ECompressor compressor, IStreamWrite* target)
{
    switch (compressor) {
    case TParameters::cmpGzip:
        return new CStreamWriteFilterGzip(target, compressionLevel);
    case TParameters::cmpBZip2:
        return new CStreamWriteFilterBZip2(target, compressionLevel);
    case TParameters::cmpXz:
        return new CStreamWriteFilterXz(target, compressionLevel);
    case TParameters::cmpZstd:
    case TParameters::cmpPlain:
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
    CArchiveFile archive(params.archive);
    if (!OpenArchive(archive))
        return false;
    CArchiveChain chain(params, archive, cleanup, statusLine, false);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[deleteBufferSize];

    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    chain.EndPass();
    ok = FinishTemporary(chain.output, chain.replacement, ok, outputError);
    ReportErrors(inputError, outputError);
    if (ok)
        ok = chain.replacement.Replace();
    return ok;
}

bool CTarProcessor::Update()
{
    CArchiveFile archive(params.archive);
    if (!OpenArchive(archive))
        return false;
    CArchiveChain chain(params, archive, cleanup, statusLine, true);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[updateBufferSize];

    // The old members up to the old end-of-archive marker; tar is started
    // only once all of them were copied without error.
    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    if (ok) {
        CInterruptCleanup::CChildGuard guard(cleanup);
        CStreamFilterChildProcess tar(MakeCommand("tar -f - -c"));
        guard.Register(tar.ChildPid());
        ok = Pump(tar, chain.output, buffer, sizeof buffer, inputError, outputError);
        if (!ok)
            DrainChild(tar, buffer, sizeof buffer);
        chain.EndPass();
        if (!CheckChild(tar))
            ok = false;
    }
    chain.EndPass();
    if (ok)
        ok = FinishTemporary(chain.output, chain.replacement, ok, outputError);
    ReportErrors(inputError, outputError);
    if (ok)
        ok = chain.replacement.Replace();
    // After any failure the archive is unchanged, so the partial temporary
    // file is of no use to anyone.
    if (!ok)
        chain.replacement.Discard();
    return ok;
}
