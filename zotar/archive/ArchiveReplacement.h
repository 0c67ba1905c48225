// CArchiveReplacement: ARCHIVE.tmp, from its creation to the rename that makes it the archive.
#pragma once

#include <cerrno>
#include <memory>

#include "ArchiveFile.h"
#include "Estring.h"
#include "FileAttributes.h"
#include "FileHandle.h"
#include "FileStatus.h"
#include "InterruptCleanup.h"
#include "StreamWriteFile.h"

// The temporary file lies beside the file the archive's name finally refers
// to and is created new and private (0600), never through a link planted
// under its name; a leftover of an earlier run is removed first. All of it
// happens while the archive is locked, and the file is registered with the
// interrupt cleanup from the moment it exists.
//
// Prepare gives the complete new file the archive's attributes
// (CFileAttributes) and puts its data on disk; Replace checks that the name
// ARCHIVE.tmp still holds the file written and that the archive is as it
// was when locked, and renames the one onto the other: at no moment is the
// archive's name missing or holding a partial file. After any failure the
// owner calls Discard (the destructor does not remove the file): a partial
// file is of no use and only takes up room.
// An edit ended by an exception (running out of memory) is undone by the
// destructor as the stack unwinds: the file is removed.
class CArchiveReplacement
{
public:
    // --- construction
    // archive must be open and locked, and stay so until Replace is done.
    CArchiveReplacement(CArchiveFile& archive, CInterruptCleanup& cleanup);
    ~CArchiveReplacement();  // unregisters; the file stays unless unwinding
    CArchiveReplacement(const CArchiveReplacement&) = delete;
    CArchiveReplacement& operator=(const CArchiveReplacement&) = delete;

    // --- writing
    // The temporary file, at the bottom of the write chain. A failed
    // creation shows as the error of its first Write.
    IStreamWrite& Stream() { return *tempFile; }
    // The same file, as a target of copies between files in the kernel.
    IFileCopyTarget* CopyTarget() { return tempFile.get(); }
    const Estring& TempName() const { return tempName; }

    // --- finishing
    // Once the write chain is closed: the new file takes the archive's
    // attributes and is flushed to disk. False with outputError set when it
    // is unfit to replace the archive.
    bool Prepare(EStreamError& outputError);
    // The rename. False, with the message printed, when ARCHIVE.tmp was
    // replaced by another process, the archive was changed by a writer that
    // takes no lock, or the rename failed; the archive is then left as it
    // is. After success the warnings about what the new archive could
    // not take over are printed.
    bool Replace();
    // Removes the temporary file, as long as the name still holds it.
    void Discard();

private:
    void PrintWarnings();

    CArchiveFile& archive;
    CInterruptCleanup& cleanup;
    Estring tempName;
    std::unique_ptr<CStreamWriteFile> tempFile;
    bool created = false;    // this object created the file
    CFileHandle tempHandle;  // the file created, whatever its name holds later
    int handleError = EBADF; // errno of taking tempHandle
    TFileStatus tempStatus;
    CFileAttributes attributes;  // the archive's, read by Prepare
    int exceptionsAtStart;       // std::uncaught_exceptions() when made
};
