// OpenStandardHandles over fcntl(2) and open(2).
#include "StandardHandles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsClosed(int fd)
{
    return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

// /dev/null onto the closed descriptor fd; 0 or errno. The lower ones are
// open, so open(2) returns fd itself. Not close-on-exec: a child started
// later inherits it as its own standard descriptor.
int OpenNullOn(int fd)
{
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0)
        return errno;
    if (null == fd)
        return 0;
    int rc = dup2(null, fd) < 0 ? errno : 0;
    (void)close(null);
    return rc;
}

}  // namespace

TStandardHandles OpenStandardHandles()
{
    TStandardHandles handles;
    bool* closed[] = {&handles.inputClosed, &handles.outputClosed, &handles.errorClosed};
    for (int fd = 0; fd < 3; fd++) {
        *closed[fd] = IsClosed(fd);
        if (*closed[fd] && handles.error == 0)
            handles.error = OpenNullOn(fd);
    }
    return handles;
}
