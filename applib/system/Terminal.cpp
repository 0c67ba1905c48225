// Terminal services over isatty(3), TIOCGWINSZ and dup2(2).
#include "Terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool IsTerminal(int fd)
{
    return isatty(fd) == 1;
}

int TerminalColumns(int fd)
{
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int DiscardStandardError()
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return errno;
    if (null == 2)
        return 0;  // standard error was closed: /dev/null took its place
    int rc = dup2(null, 2) < 0 ? errno : 0;
    (void)close(null);
    return rc;
}
