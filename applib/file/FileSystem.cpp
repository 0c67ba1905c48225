// File-system services over POSIX: unlink, rename, lstat/fstat, readlink,
// faccessat, fsync.
#include "FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns POSIX file calls into functions that mostly return 0 or an errno value and hand data back
// through reference parameters. Both status readers fill TFileStatus through StatusFromStat, so a
// status taken from a descriptor can be compared with one taken from a name, as DeleteFileIfSame
// does. ResolveLinks follows links one at a time to find the final name.
const int maxLinks = 40;  // as the kernel's own limit for a path

void StatusFromStat(const struct stat& st, TFileStatus& status)
{
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.mode = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.group = st.st_gid;
    status.links = st.st_nlink;
    status.size = st.st_size;
    status.modifiedSeconds = st.st_mtim.tv_sec;
    status.modifiedNanoseconds = st.st_mtim.tv_nsec;
    status.regular = S_ISREG(st.st_mode);
    status.directory = S_ISDIR(st.st_mode);
}

// The folder part of name with its final slash ("" for a bare name).
Estring FolderOf(const Estring& name)
{
    int slash = name.length() - 1;
    while (slash >= 0 && name[slash] != '/')
        slash--;
    return name.left(slash + 1);
}

}  // namespace

int DeleteFile(const char* name)
{
    return unlink(name) == 0 ? 0 : errno;
}

// rename replaces an existing newName in one step, but fails with EXDEV across file systems.
int MoveFile(const char* oldName, const char* newName)
{
    return rename(oldName, newName) == 0 ? 0 : errno;
}

int DeleteFileIfSame(const char* name, const TFileStatus& file)
{
    TFileStatus now;
    int rc = GetNameStatus(name, now);
    if (rc != 0)
        return rc;
    // A name that now refers to another file, even a symbolic link to the old one, is left in
    // place.
    if (!now.SameFile(file))
        return ESTALE;
    return DeleteFile(name);
}

int GetHandleStatus(int fd, TFileStatus& status)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    StatusFromStat(st, status);
    return 0;
}

int GetNameStatus(const char* name, TFileStatus& status)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno;
    StatusFromStat(st, status);
    return 0;
}

int ResolveLinks(const Estring& name, Estring& target)
{
    target = name;
    for (int links = 0;; links++) {
        struct stat st;
        if (lstat(target.str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;  // not a link (or no file at all, which opening reports)
        // Checked after lstat, so a chain of 40 links still resolves and a loop ends here.
        if (links == maxLinks)
            return ELOOP;
        // One byte beyond the reported length, so that a full buffer reveals a text that may be
        // cut; a link reporting size 0 gets 256 bytes.
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = readlink(target.str(), text.data(), text.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= text.size())
            continue;  // the link grew meanwhile: read it again
        text.resize(static_cast<size_t>(n));
        // A relative text counts from the link's own folder: a/b holding ../c becomes a/../c.
        target = text[0] == '/' ? Estring(text.c_str()) : FolderOf(target) + text.c_str();
    }
}

int CheckWriteAccess(const char* name)
{
    // AT_EACCESS checks the effective ids, which open uses too, instead of the real ones.
    return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int CheckCreateAccess(const char* folder)
{
    return faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

Estring PathDirectory(const Estring& path)
{
    int slash = path.rchr('/');
    // b gives ".", /b gives "/" and a/b gives "a".
    return slash < 0 ? Estring(".") : slash == 0 ? Estring("/") : path.left(slash);
}

Estring PathBaseName(const Estring& path)
{
    return path.mid(static_cast<unsigned>(path.rchr('/') + 1), 0);
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}

// A new or renamed entry is sure to survive a crash only once its folder is synced too.
int SyncDirectoryOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    std::string dir = slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is saved before close can change it.
    int rc = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

bool PathExistsNoFollow(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

int ReadAt(int fd, void* buffer, int size, long long offset, int& got)
{
    got = 0;
    // pread may return less than asked, so it is repeated; at end of file the result is 0 with got
    // below size.
    while (got < size) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + got, static_cast<size_t>(size - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<int>(n);
    }
    return 0;
}
