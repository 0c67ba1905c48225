// File identities over POSIX: lstat, stat, realpath and faccessat.
#include "FileIdentity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TFileIdentity IdentityOf(const struct stat& st)
{
    TFileIdentity id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    return id;
}

}  // namespace

int GetFileIdentity(const char* path, TFileIdentity& id, bool& isLink)
{
    // lstat follows a link in the last component only when the path ends in
    // '/', exactly as tar's own lstat of the name does.
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno;
    id = IdentityOf(st);
    isLink = S_ISLNK(st.st_mode);
    return 0;
}

int GetTargetIdentity(const char* path, TFileIdentity& id)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    id = IdentityOf(st);
    return 0;
}

int GetDirectoryAncestry(const char* dir, std::vector<TFileIdentity>& ancestry)
{
    ancestry.clear();
    char* real = realpath(dir, nullptr);
    if (real == nullptr)
        return errno;
    std::string path(real);
    free(real);
    // The real path is absolute and free of "." and "..": cutting its last
    // component gives the parent, down to "/".
    for (;;) {
        TFileIdentity id;
        int rc = GetTargetIdentity(path.c_str(), id);
        if (rc != 0)
            return rc;
        ancestry.push_back(id);
        if (path == "/")
            return 0;
        std::string::size_type slash = path.rfind('/');
        path.erase(slash == 0 ? 1 : slash);
    }
}

int CheckWorkingDirectory(const char* dir)
{
    struct stat st;
    if (stat(dir, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return faccessat(AT_FDCWD, dir, X_OK, AT_EACCESS) == 0 ? 0 : errno;
}
