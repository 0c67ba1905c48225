// StdFile positioning: setptr, seek, rewind and the descriptor's pointer.
#include "StdFile.h"

#include <cerrno>
#include <unistd.h>

int StdFile::setHandlePtr(long long pos)
{
    if (pos == handlePos)
        return lastError;
    off_t r = lseek(handle, static_cast<off_t>(pos), SEEK_SET);
    if (r < 0) {
        lastError = errno;
    } else {
        handlePos = r;
        lastError = 0;
    }
    return lastError;
}

// A failed flush stops the move: the waiting bytes would otherwise be lost.
int StdFile::setptr(long long pos)
{
    if (handle < 0) {
        lastError = EBADF;
        return lastError;
    }
    if (writing) {
        if (flush() != 0)
            return lastError;
        bufFilled = 0;
        writing = 0;
        bufIndex = 0;
    }
    long long start = handlePos - bufFilled;
    long long d = pos - start;
    lastError = 0;
    if (d >= 0 && d <= static_cast<long long>(bufFilled)) {
        bufIndex = static_cast<int>(d);
        return 0;
    }
    if (setHandlePtr(pos) == 0) {
        bufFilled = 0;
        bufIndex = 0;
    }
    return lastError;
}

int StdFile::seek(long long offset)
{
    return setptr(getptr() + offset);
}

// Other writers may have changed the beginning of the file: with the
// sharing that allows them, the buffer is not trusted.
int StdFile::rewind()
{
    if (lastError == 0 && !writing && (share == shareDenyNone || share == shareDenyRead)) {
        bufFilled = 0;
        bufIndex = 0;
    }
    return setptr(0);
}
