// CFileHandle: one open file descriptor, owned, with the calls zotar makes on it.
#pragma once

#include "FileStatus.h"

// Every int result is 0 or an errno value.
class CFileHandle
{
public:
    // --- construction
    CFileHandle() : fd(-1) {}
    ~CFileHandle() { Close(); }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // --- opening and closing
    // Opens name for reading, following links. It does not wait for a
    // writer as a FIFO would, and never becomes a controlling terminal.
    int OpenForReading(const char* name);
    // Holds a copy of the descriptor `other` (which stays its owner's).
    int Duplicate(int other);
    void Close();
    // Gives the descriptor up to the caller, who then closes it.
    int Release();
    bool IsOpen() const { return fd >= 0; }
    int Fd() const { return fd; }

    // --- the file
    int Status(TFileStatus& status) const;
    // An exclusive lock on the whole file (flock: every descriptor opened
    // elsewhere competes, and the lock ends with the last copy of this
    // one); shared, one that other shared locks may hold at the same time
    // but an exclusive one may not. Without wait EWOULDBLOCK says that
    // another holds a lock that keeps this one out.
    int Lock(bool wait, bool shared = false);
    // owner or group -1 leaves that one as it is.
    int SetOwner(long owner, long group);
    int SetMode(unsigned mode);
    int Sync();

private:
    int fd;  // -1 when nothing is open
};
