// CArchiveReplacement: create, register, finish, check and rename ARCHIVE.tmp.
#include "ArchiveReplacement.h"

#include <cstdio>
#include <exception>

#include "EscapeName.h"
#include "FileSystem.h"
#include "OSErrorMessage.h"

namespace {

// Created new and private: O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600.
const int tempFileMode = StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate | StdFile::modeNew;

}  // namespace

CArchiveReplacement::CArchiveReplacement(CArchiveFile& archive, CInterruptCleanup& cleanup)
    : archive(archive), cleanup(cleanup), tempName(archive.TemporaryName()),
      exceptionsAtStart(std::uncaught_exceptions())
{
    CInterruptCleanup::THold hold = cleanup.HoldOff();
    (void)DeleteFile(tempName.str());
    tempFile.reset(new CStreamWriteFile(tempName, tempFileMode));
    StdFile& file = tempFile->File();
    if (file.isOpen() && GetHandleStatus(file.fd(), tempStatus) == 0) {
        created = true;
        cleanup.SetTemporary(hold, tempName, tempStatus);
        handleError = tempHandle.Duplicate(file.fd());
    }
}

CArchiveReplacement::~CArchiveReplacement()
{
    if (std::uncaught_exceptions() > exceptionsAtStart)
        Discard();
    CInterruptCleanup::THold hold = cleanup.HoldOff();
    cleanup.ClearTemporary(hold);
}

bool CArchiveReplacement::Prepare(EStreamError& outputError)
{
    int rc = handleError;
    if (rc == 0)
        rc = attributes.Read(archive.Fd());
    if (rc == 0)
        rc = attributes.Apply(tempHandle);
    if (rc == 0)
        rc = tempHandle.Sync();
    if (rc != 0) {
        outputError = EStreamError::FromOS(rc);
        return false;
    }
    return true;
}

// Checked and renamed under the cleanup's hold, so that a signal comes
// either before (and removes the file) or after (and finds the edit done).
bool CArchiveReplacement::Replace()
{
    CInterruptCleanup::THold hold = cleanup.HoldOff();
    TFileStatus now;
    if (GetNameStatus(tempName.str(), now) != 0 || !now.SameFile(tempStatus)) {
        cleanup.ClearTemporary(hold);
        fprintf(stderr, "zotar: %s was replaced by another process; %s is unchanged\n", EscapeName(tempName).str(),
                EscapeName(archive.Name()).str());
        return false;
    }
    // The lock keeps other edits out, but not a writer that takes none: its
    // change is kept rather than silently renamed over.
    if (!archive.Unchanged()) {
        fprintf(stderr, "zotar: %s changed during the edit; it is left as it is now\n",
                EscapeName(archive.Name()).str());
        return false;
    }
    int rc = MoveFile(tempName.str(), archive.Target().str());
    if (rc != 0) {
        fprintf(stderr, "Unable to rename %s: %s\n", tempName.str(), GetOSErrorMsg(rc).str());
        return false;
    }
    cleanup.ClearTemporary(hold);
    cleanup.SetCommitted(hold);
    hold.unlock();
    // The rename has happened; a directory that cannot be synced does not
    // undo it, so the result of the sync is ignored on purpose.
    (void)SyncDirectoryOf(archive.Target().str());
    PrintWarnings();
    return true;
}

void CArchiveReplacement::Discard()
{
    CInterruptCleanup::THold hold = cleanup.HoldOff();
    if (created)
        (void)DeleteFileIfSame(tempName.str(), tempStatus);
    cleanup.ClearTemporary(hold);
}

void CArchiveReplacement::PrintWarnings()
{
    Estring name = EscapeName(archive.Name());
    if (attributes.GroupError() != 0)
        fprintf(stderr, "zotar: cannot give the new %s the group of the old one: %s; group and other permissions "
                        "removed\n",
                name.str(), GetOSErrorMsg(attributes.GroupError()).str());
    if (attributes.AclError() != 0)
        fprintf(stderr, "zotar: cannot keep the access control list of %s: %s; group and other permissions removed\n",
                name.str(), GetOSErrorMsg(attributes.AclError()).str());
    for (const CFileAttributes::TLoss& loss : attributes.LostAttributes())
        fprintf(stderr, "zotar: cannot keep the attribute %s of %s: %s\n", EscapeName(loss.name.c_str()).str(),
                name.str(), GetOSErrorMsg(loss.error).str());
    unsigned long long links = attributes.Status().links;
    if (links == 2)
        fprintf(stderr, "zotar: %s has 1 other hard link; it keeps the old content\n", name.str());
    else if (links > 2)
        fprintf(stderr, "zotar: %s has %llu other hard links; they keep the old content\n", name.str(), links - 1);
}
