// CFileReadAt: pread over a regular file.
#include "FileReadAt.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads exact byte ranges of one regular file with pread, which leaves the descriptor's position
// alone. Open keeps the descriptor only once fstat has shown a regular file, and ReadAt and Length
// work on it, so Open must succeed first.
CFileReadAt::~CFileReadAt()
{
    if (fd >= 0)
        (void)close(fd);  // read only: nothing to lose
}

int CFileReadAt::Open(const Estring& name)
{
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    int handle = open(name.str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        return errno;
    struct stat info;
    int rc = 0;
    if (fstat(handle, &info) != 0)
        rc = errno;
    else if (!S_ISREG(info.st_mode))
        rc = EINVAL;
    // The error was saved in rc because close may change errno.
    if (rc != 0) {
        (void)close(handle);
        return rc;
    }
    fd = handle;
    return 0;
}

int CFileReadAt::ReadAt(void* buffer, long long count, long long offset)
{
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = pread(fd, p, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // End of file: without this return the loop would spin, as count no longer shrinks.
        if (n == 0)
            return EIO;
        p += n;
        count -= n;
        offset += n;
    }
    return 0;
}

int CFileReadAt::Length(long long& length) const
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return errno;
    length = static_cast<long long>(info.st_size);
    return 0;
}
