// CFileAttributes over fstat(2), fchown(2), fchmod(2) and the *xattr calls;
// the ACL travels as its extended attribute, so no ACL library is needed.
#include "FileAttributes.h"

#include <cerrno>
#include <sys/xattr.h>

#include "FileHandle.h"
#include "FileSystem.h"

namespace {

const char aclName[] = "system.posix_acl_access";
const unsigned groupAndOtherBits = 077;

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The namespaces carried over; other system.* names (a folder's default
// ACL, file-system specific ones) are left to the file system.
bool IsCarried(const std::string& name)
{
    return StartsWith(name, "user.") || StartsWith(name, "trusted.") || StartsWith(name, "security.") ||
           name == aclName;
}

bool IsUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The NUL-separated names of fd's attributes; 0 or errno. A list that grows
// between the two calls is asked for again.
int ListNames(int fd, std::string& names)
{
    for (;;) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno;
        names.assign(static_cast<size_t>(size), '\0');
        if (size == 0)
            return 0;
        ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

int GetValue(int fd, const std::string& name, std::string& value)
{
    for (;;) {
        ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return errno;
        value.assign(static_cast<size_t>(size), '\0');
        if (size == 0)
            return 0;
        ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

}  // namespace

int CFileAttributes::Read(int fd)
{
    attributes.clear();
    lost.clear();
    hasAcl = false;
    aclError = 0;
    groupError = 0;
    int rc = GetHandleStatus(fd, status);
    if (rc == 0)
        ReadAttributes(fd);
    return rc;
}

// Without the list it is unknown whether the old file had an ACL: the new
// file is then treated as if its ACL could not be given.
void CFileAttributes::ReadAttributes(int fd)
{
    std::string names;
    int rc = ListNames(fd, names);
    if (rc != 0) {
        if (!IsUnsupported(rc))
            aclError = rc;
        return;
    }
    for (size_t at = 0; at < names.size();) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (!IsCarried(name))
            continue;
        TAttribute attribute{name, std::string()};
        rc = GetValue(fd, name, attribute.value);
        if (name == aclName) {
            hasAcl = true;
            if (rc != 0)
                aclError = rc;
        }
        if (rc == 0)
            attributes.push_back(attribute);
    }
}

int CFileAttributes::Apply(CFileHandle& file)
{
    int fatal = ApplyOwner(file);
    if (fatal != 0)
        return fatal;
    ApplyAttributes(file.Fd());
    unsigned mode = status.mode;
    if (groupError != 0 || aclError != 0)
        mode &= ~groupAndOtherBits;
    return file.SetMode(mode);
}

// As root the owner and group are given exactly, and failing to do so is
// fatal, as it always was. Anyone else can give only a group they belong
// to; the new file is theirs.
int CFileAttributes::ApplyOwner(CFileHandle& file)
{
    if (RunningAsRoot())
        return file.SetOwner(status.owner, status.group);
    TFileStatus now;
    int rc = file.Status(now);
    if (rc == 0 && now.group != status.group)
        groupError = file.SetOwner(-1, status.group);
    return rc;
}

void CFileAttributes::ApplyAttributes(int fd)
{
    for (const TAttribute& attribute : attributes) {
        int rc = fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0
                     ? 0
                     : errno;
        if (rc == 0)
            continue;
        if (attribute.name == aclName)
            aclError = rc;
        else if (StartsWith(attribute.name, "user."))
            lost.push_back(TLoss{attribute.name, rc});
    }
    // A new file takes its folder's default ACL; the old file had none, and
    // the new one must not give anyone more than the old one did.
    if (!hasAcl && aclError == 0 && fremovexattr(fd, aclName) != 0 && errno != ENODATA && !IsUnsupported(errno))
        aclError = errno;
}
