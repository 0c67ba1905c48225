// StdFile size: the size the system reports for the open file.
#include "StdFile.h"

#include <cerrno>
#include <sys/stat.h>

long long StdFile::size()
{
    struct stat st;
    if (handle < 0) {
        lastError = EBADF;
        return -1;
    }
    if (fstat(handle, &st) != 0) {
        lastError = errno;
        return -1;
    }
    lastError = 0;
    return static_cast<long long>(st.st_size);
}
