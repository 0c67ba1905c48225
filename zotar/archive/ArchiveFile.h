// CArchiveFile: the archive as one edit holds it: found, opened, locked, read.
#pragma once

#include <atomic>

#include "FileStatus.h"
#include "StdFile.h"
#include "StreamReadBase.h"
#include "StreamReadFile.h"

// Open makes the archive ready for an edit before anything else is touched:
//
//   1. The name is followed through symbolic links to the file it finally
//      names; that file is edited (ARCHIVE.tmp is made beside it and renamed
//      onto it), and the links stay as they are.
//   2. The file is opened for reading and must be a regular file that the
//      user may also write, in a folder where ARCHIVE.tmp can be created.
//   3. An exclusive lock is taken on it; a second zotar waits here until the
//      first one has finished.
//   4. The name must still refer to the file locked: when another edit
//      replaced it meanwhile, the new file is opened and locked instead, so
//      that this edit builds on the other's result. The file's size and
//      modification time are taken now, under the lock.
//
// The lock lasts as long as the object: the owner keeps it until the new
// archive has taken the old one's place. Only while holding it may anyone
// create, remove or rename ARCHIVE.tmp. A writer that takes no lock is not
// kept out; Unchanged tells whether one has been at work.
class CArchiveFile : public CStreamReadBase
{
public:
    // --- construction
    explicit CArchiveFile(const Estring& name);  // name as the user gave it
    ~CArchiveFile() override;

    // --- opening
    // True when the archive is open and locked. False otherwise, with the
    // reason in inputError (it cannot be found, opened or read, or is a
    // directory) or outputError (the user may not write it), or printed here
    // ("zotar: " lines: not a regular file, no ARCHIVE.tmp possible, no
    // lock). With announceWait a line says so when another edit holds the
    // lock.
    bool Open(bool announceWait, EStreamError& inputError, EStreamError& outputError);
    // For reading only (a listing): as Open, but neither write access nor
    // room for ARCHIVE.tmp is needed, and the lock is shared: listings run
    // side by side, an edit waits for them, and they wait for an edit, so
    // that a listing shows the archive before or after an edit, never a
    // file on its way out. Failures as Open reports them, in inputError.
    bool OpenShared(bool announceWait, EStreamError& inputError);

    // --- the open archive
    const Estring& Name() const { return name; }      // as given
    const Estring& Target() const { return target; }  // the file itself
    // Where the new archive is written: beside the file itself.
    Estring TemporaryName() const { return target + ".tmp"; }
    int Fd() const { return file.fd(); }
    long long Size() const { return status.size; }
    // The bytes Read has delivered so far; any thread may look.
    const std::atomic<long long>& BytesRead() const { return bytesRead; }

    // Whether the name still holds the file locked, with the size and
    // modification time it had then: false when a writer that takes no
    // lock renamed another file over it or wrote to it since.
    bool Unchanged() const;

    // --- reading
    bool Read(void* buffer, int& length) override;
    // Back to the first byte, for an edit that must read the archive again;
    // false with the reason in the read error record.
    bool Rewind();

private:
    enum EAttempt { attemptLocked, attemptFailed, attemptReplaced };
    // shared: see OpenShared.
    EAttempt Attempt(bool shared, bool announceWait, bool& announced, EStreamError& inputError,
                     EStreamError& outputError);
    bool OpenAttempts(bool shared, bool announceWait, EStreamError& inputError, EStreamError& outputError);
    // Whether ARCHIVE.tmp can be created beside target; false with the
    // reason printed.
    bool CanCreateTemporary() const;

    Estring name;
    Estring target;
    StdFile file;
    CStreamReadFile stream;  // over file
    TFileStatus status;      // of the file locked, taken under the lock
    std::atomic<long long> bytesRead{0};
};
