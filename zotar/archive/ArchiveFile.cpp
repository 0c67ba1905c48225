// CArchiveFile: links followed, the file checked and locked, reads counted.
#include "ArchiveFile.h"

#include <cerrno>
#include <cstdio>

#include "EscapeName.h"
#include "FileHandle.h"
#include "FileSystem.h"
#include "OSErrorMessage.h"

// Opens the archive under a lock and then serves its bytes through a counting stream. Open and
// OpenShared differ in the shared flag and in whether a write error reaches the caller; both run
// OpenAttempts, which repeats Attempt until the file locked is the one the name still refers to,
// or an attempt fails. Attempt fills target, status and file, which Unchanged, Read and Rewind
// then rely on, so a successful open comes first.
CArchiveFile::CArchiveFile(const Estring& name) : name(name), stream(file) {}

CArchiveFile::~CArchiveFile() {}

bool CArchiveFile::Open(bool announceWait, EStreamError& inputError, EStreamError& outputError)
{
    return OpenAttempts(false, announceWait, inputError, outputError);
}

bool CArchiveFile::OpenShared(bool announceWait, EStreamError& inputError)
{
    EStreamError unused;  // nothing is written
    return OpenAttempts(true, announceWait, inputError, unused);
}

bool CArchiveFile::OpenAttempts(bool shared, bool announceWait, EStreamError& inputError, EStreamError& outputError)
{
    // Kept outside the loop so that the waiting line is printed at most once, however often the
    // file is replaced.
    bool announced = false;
    for (;;) {
        switch (Attempt(shared, announceWait, announced, inputError, outputError)) {
        case attemptLocked:
            return true;
        case attemptFailed:
            return false;
        case attemptReplaced:
            break;
        }
    }
}

CArchiveFile::EAttempt CArchiveFile::Attempt(bool shared, bool announceWait, bool& announced,
                                             EStreamError& inputError, EStreamError& outputError)
{
    CFileHandle handle;
    int rc = ResolveLinks(name, target);
    if (rc == 0)
        rc = handle.OpenForReading(target.str());
    if (rc == 0)
        rc = handle.Status(status);
    // A directory becomes an error code here so that the caller gets it in inputError; the
    // regular-file test below prints its own line instead.
    if (rc == 0 && status.directory)
        rc = EISDIR;
    if (rc != 0) {
        inputError = EStreamError::FromOS(rc);
        return attemptFailed;
    }
    if (!status.regular) {
        fprintf(stderr, "zotar: %s is not a regular file\n", EscapeName(name).str());
        return attemptFailed;
    }
    rc = shared ? 0 : CheckWriteAccess(target.str());
    if (rc != 0) {
        outputError = EStreamError::FromOS(rc);
        return attemptFailed;
    }
    if (!shared && !CanCreateTemporary())
        return attemptFailed;
    // The first try does not block, which shows whether there is a wait to announce; the second
    // call then waits.
    rc = handle.Lock(false, shared);
    if (rc == EWOULDBLOCK) {
        if (announceWait && !announced)
            fprintf(stderr, "zotar: waiting for another edit of %s\n", EscapeName(name).str());
        announced = true;
        rc = handle.Lock(true, shared);
    }
    if (rc != 0) {
        fprintf(stderr, "zotar: cannot lock %s: %s\n", EscapeName(name).str(), GetOSErrorMsg(rc).str());
        return attemptFailed;
    }
    // The lock holds a file, not a name: the edit that held it before may
    // have renamed its new archive over this one. The status is taken again
    // under the lock: it is what Unchanged compares with.
    rc = handle.Status(status);
    if (rc != 0) {
        inputError = EStreamError::FromOS(rc);
        return attemptFailed;
    }
    TFileStatus now;
    // A name that has vanished counts as replaced too: if it is still gone, the next attempt fails
    // and fills inputError.
    if (GetNameStatus(target.str(), now) != 0 || !now.SameFile(status))
        return attemptReplaced;
    // The stream was built over this member, so it reads the locked file from here on.
    file.attach(handle.Release(), target.str(), StdFile::shareDenyWrite);
    return attemptLocked;
}

bool CArchiveFile::CanCreateTemporary() const
{
    Estring folder = PathDirectory(target);
    int rc = CheckCreateAccess(folder.str());
    if (rc == 0)
        return true;
    fprintf(stderr, "zotar: cannot create %s in %s: %s\n", EscapeName(PathBaseName(TemporaryName())).str(),
            EscapeName(folder).str(), GetOSErrorMsg(rc).str());
    return false;
}

bool CArchiveFile::Unchanged() const
{
    // A name whose status cannot be read counts as changed.
    TFileStatus now;
    return GetNameStatus(target.str(), now) == 0 && now.SameContent(status);
}

bool CArchiveFile::Read(void* buffer, int& length)
{
    if (!stream.Read(buffer, length)) {
        error = stream.GetReadError();
        return false;
    }
    // Relaxed order is enough, since the count stands alone and announces no other data to the
    // thread that reads it.
    bytesRead.fetch_add(length, std::memory_order_relaxed);
    return true;
}

bool CArchiveFile::Rewind()
{
    if (!stream.Rewind()) {
        error = stream.GetReadError();
        return false;
    }
    error = EStreamError();
    bytesRead.store(0, std::memory_order_relaxed);
    return true;
}
