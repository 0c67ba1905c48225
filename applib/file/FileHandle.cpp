// CFileHandle over open(2), fstat(2), flock(2), fchown(2), fchmod(2), fsync(2).
#include "FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSystem.h"

int CFileHandle::OpenForReading(const char* name)
{
    Close();
    do
        fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    // O_NONBLOCK only kept a FIFO from waiting for a writer; reads must
    // block as usual.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

int CFileHandle::Duplicate(int other)
{
    Close();
    fd = fcntl(other, F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? errno : 0;
}

void CFileHandle::Close()
{
    // The descriptor is given up even when close fails: Linux releases it
    // in any case.
    if (fd >= 0)
        (void)close(fd);
    fd = -1;
}

int CFileHandle::Release()
{
    int released = fd;
    fd = -1;
    return released;
}

int CFileHandle::Status(TFileStatus& status) const
{
    return GetHandleStatus(fd, status);
}

int CFileHandle::Lock(bool wait, bool shared)
{
    const int kind = shared ? LOCK_SH : LOCK_EX;
    int rc;
    do
        rc = flock(fd, wait ? kind : kind | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int CFileHandle::SetOwner(long owner, long group)
{
    return fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0 ? 0 : errno;
}

int CFileHandle::SetMode(unsigned mode)
{
    return fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int CFileHandle::Sync()
{
    return fsync(fd) == 0 ? 0 : errno;
}
