// StdFile construction, open, close, flush and sync.
#include "StdFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

StdFile::StdFile()
{
    init();
}

StdFile::StdFile(const char* name, int mode, int share)
{
    init();
    if (name)
        open(name, mode, share);
}

StdFile::~StdFile()
{
    close();
}

void StdFile::init()
{
    handle = -1;
    lastError = 0;
    ioBuffer.reset(new char[bufferSize]);
    share = 0;
    resetBuffer();
}

void StdFile::resetBuffer()
{
    bufIndex = 0;
    bufFilled = 0;
    writing = 0;
    handlePos = 0;
}

static int OpenFlags(int mode)
{
    bool wantWrite = (mode & (StdFile::modeWrite | StdFile::modeNew)) != 0;
    int flags;
    if (wantWrite)
        flags = (mode & StdFile::modeRead) ? O_RDWR : O_WRONLY;
    else
        flags = O_RDONLY;
    if (!(mode & StdFile::modeInherit))
        flags |= O_CLOEXEC;
    if (mode & StdFile::modeNew)
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    else if (mode & StdFile::modeCreate)
        flags |= O_CREAT;
    if ((mode & StdFile::modeWrite) && !(mode & StdFile::modeAppend))
        flags |= O_TRUNC;
    return flags;
}

int StdFile::open(const char* name, int mode, int share)
{
    this->share = static_cast<char>(share);
    this->name = name;
    if (handle >= 0)
        close();
    resetBuffer();
    mode_t permissions = (mode & modeNew) ? 0600 : 0666;
    int fd;
    do
        fd = ::open(name, OpenFlags(mode), permissions);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError = errno;
        handle = -1;
        return lastError;
    }
    handle = fd;
    lastError = 0;
    if (mode & modeAppend) {
        off_t end = lseek(handle, 0, SEEK_END);
        if (end < 0)
            lastError = errno;
        else
            handlePos = end;
    }
    return lastError;
}

int StdFile::attach(int fd, const char* name, int share)
{
    this->share = static_cast<char>(share);
    this->name = name;
    if (handle >= 0)
        close();
    resetBuffer();
    off_t at = lseek(fd, 0, SEEK_CUR);
    handlePos = at < 0 ? 0 : at;
    handle = fd;
    lastError = 0;
    return 0;
}

// The descriptor is given up even when close(2) fails: Linux releases it in
// any case, and closing it again could hit a descriptor opened meanwhile.
int StdFile::close()
{
    if (handle < 0) {
        lastError = 0;
        return 0;
    }
    int flushed = flush();
    int closed = ::close(handle) == 0 ? 0 : errno;
    handle = -1;
    resetBuffer();
    lastError = flushed ? flushed : closed;
    return lastError;
}

// What was written out stays in the file; what waits in the buffer never
// reaches it.
int StdFile::discard()
{
    if (writing)
        bufIndex = 0;
    return close();
}

// Writes everything or reports why not; bytes that did not reach the file
// stay at the front of the buffer, so the logical position stays right.
int StdFile::flush()
{
    lastError = 0;
    if (handle < 0)
        return EBADF;
    if (!writing || bufIndex == 0)
        return 0;
    int done = 0;
    while (done < bufIndex) {
        ssize_t n = ::write(handle, ioBuffer.get() + done, static_cast<size_t>(bufIndex - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lastError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<int>(n);
        handlePos += n;
    }
    bufIndex -= done;
    if (bufIndex > 0 && done > 0)
        memmove(ioBuffer.get(), ioBuffer.get() + done, static_cast<size_t>(bufIndex));
    return lastError;
}

int StdFile::sync()
{
    if (flush() == 0 && handle >= 0 && fsync(handle) != 0)
        lastError = errno;
    if (handle < 0)
        lastError = EBADF;
    return lastError;
}
