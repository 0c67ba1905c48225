// CTarProcessor: the delete and update operations, each one pass from the
// old archive through the member-removal filter into a new compressed
// temporary file, which then takes the archive's place in one rename.
#include "zotar.h"

#include <cstdio>

#include "EscapeName.h"
#include "FileSystem.h"
#include "MemberListing.h"
#include "MemberNameMatcher.h"
#include "OSErrorMessage.h"
#include "SmartPtr.h"
#include "StdFile.h"
#include "StreamFilterChildProcess.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadFile.h"
#include "StreamReadFilterBZip2.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterXz.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterBZip2.h"
#include "StreamWriteFilterGzip.h"
#include "StreamWriteFilterXz.h"

namespace {

const int deleteBufferSize = 16384;
const int updateBufferSize = 4096;
const int compressionLevel = 6;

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

// The streams of one operation, built in data order and destroyed in the
// reverse: the compressor before the temporary file below it, the removal
// filter before the decompressor and the archive file below them.
struct CArchiveChain
{
    CArchiveChain(TParameters& params, bool stopAtEnd, CMemberNameMatcher::EMode mode)
        : archiveFile(params.archive),
          decompressor(CTarProcessor::MakeDecompressor(params.compressor, &archiveFile)),
          matcher(params.names, mode, true),
          members(decompressor.get(), matcher, stopAtEnd),
          tempName(FreshTempName(params.archive)),
          tempFile(tempName, tempFileMode),
          compressor(CTarProcessor::MakeCompressor(params.compressor, &tempFile)),
          output(compressor.get())
    {
    }

    // ARCHIVE.tmp; a leftover from an earlier run is removed so that the
    // file can be created new.
    static Estring FreshTempName(const Estring& archive)
    {
        Estring name = archive + ".tmp";
        (void)DeleteFile(name.str());
        return name;
    }

    CStreamReadFile archiveFile;
    TSmartPtr<IStreamReadFilter> decompressor;
    CMemberNameMatcher matcher;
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

// tar's output passes through a removal filter without names, which checks
// every header and member as it goes; what reaches the new archive must end
// in an end-of-archive marker, or the archive would end in a damaged member
// or lack the end of what tar meant to store.
bool CTarProcessor::AppendTarOutput(IStreamWrite& output, char* buffer, int size, EStreamError& outputError)
{
    CStreamFilterChildProcess tar(MakeCommand("tar -f - -c"));
    FnStringCollection noNames;
    CStreamFilterReadTarRemove appended(&tar, noNames, false, false);
    CMemberListing listing("+");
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
    CArchiveChain chain(params, false, CMemberNameMatcher::matchAnyCase);
    CMemberListing listing;
    if (params.verbose)
        chain.members.SetObserver(&listing);
    EStreamError inputError;
    EStreamError outputError;
    char buffer[deleteBufferSize];

    bool ok = Pump(chain.members, chain.output, buffer, sizeof buffer, inputError, outputError);
    chain.archiveFile.Close();
    ok = FinishTemporary(chain.output, params.archive, chain.tempName, ok, outputError);
    ReportRefusal(chain.members, inputError);
    ReportErrors(inputError, outputError);
    if (ok)
        ok = Replace(params.archive, chain.tempName);
    if (ok)
        ReportNotFound(params.names, chain.matcher);
    return ok;
}

bool CTarProcessor::Update()
{
    CArchiveChain chain(params, true, CMemberNameMatcher::matchForUpdate);
    CMemberListing listing;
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
