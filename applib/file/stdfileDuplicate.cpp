// StdFile over a copy of a descriptor the process already has open.
#include "StdFile.h"

#include <cerrno>
#include <fcntl.h>

int StdFile::openDuplicate(int fd, int mode, int share)
{
    this->share = static_cast<char>(share);
    name = "";
    if (handle >= 0)
        close();
    resetBuffer();
    // A copy above the standard handles, closed on exec like every
    // descriptor StdFile opens; close() then leaves fd itself alone.
    int copy = fcntl(fd, (mode & modeInherit) ? F_DUPFD : F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        lastError = errno;
        handle = -1;
        return lastError;
    }
    handle = copy;
    lastError = 0;
    return 0;
}
