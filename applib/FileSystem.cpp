// File-system services over POSIX: unlink, rename, fchmod/fchown, fsync.
#include "FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Thin POSIX wrappers that share no state, so the order is the caller's: for a durable
// replacement, AdoptAttributesAndSync on the new file, then MoveFile over the old name, then
// SyncDirectoryOf.
int DeleteFile(const char* name)
{
    return unlink(name) == 0 ? 0 : errno;
}

int MoveFile(const char* oldName, const char* newName)
{
    // An existing newName is replaced atomically; across file systems this fails with EXDEV.
    return rename(oldName, newName) == 0 ? 0 : errno;
}

int AdoptAttributesAndSync(const char* target, const char* model)
{
    struct stat st;
    if (stat(model, &st) != 0)
        return errno;
    // A read-only descriptor is enough for fchown, fchmod and fsync; a symbolic link as target
    // fails with ELOOP.
    int fd = open(target, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = 0;
    // Owner first: changing the owner may clear set-id bits, which the
    // following fchmod then restores.
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0)
        rc = errno;
    // The mask drops the file type: 0100644 becomes 0644.
    if (rc == 0 && fchmod(fd, st.st_mode & 07777) != 0)
        rc = errno;
    if (rc == 0 && fsync(fd) != 0)
        rc = errno;
    if (close(fd) != 0 && rc == 0)
        rc = errno;
    return rc;
}

int SyncDirectoryOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    // "a.tar" gives ".", "/a.tar" gives "/", "dir/a.tar" gives "dir".
    std::string dir = slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

bool PathExistsNoFollow(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}
