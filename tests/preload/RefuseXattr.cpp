// A preload library for the end-to-end tests: fsetxattr refuses the names
// that begin with a prefix listed in ZOTAR_REFUSE_XATTR (comma-separated),
// as a file system without user attributes or ACLs does.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/types.h>

namespace {

bool Refused(const char* name)
{
    const char* list = getenv("ZOTAR_REFUSE_XATTR");
    if (list == nullptr)
        return false;
    std::string prefixes(list);
    size_t start = 0;
    while (start <= prefixes.size()) {
        size_t end = prefixes.find(',', start);
        if (end == std::string::npos)
            end = prefixes.size();
        std::string prefix = prefixes.substr(start, end - start);
        if (!prefix.empty() && strncmp(name, prefix.c_str(), prefix.size()) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    using TSet = int (*)(int, const char*, const void*, size_t, int);
    if (Refused(name)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static TSet next = reinterpret_cast<TSet>(dlsym(RTLD_NEXT, "fsetxattr"));
    return next(fd, name, value, size, flags);
}
