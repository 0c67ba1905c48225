// StdFile read: served from the buffer, which is refilled whole.
#include "StdFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

int StdFile::read(void* dest, int n, int* got)
{
    int copied = 0;
    if (handle < 0) {
        lastError = EBADF;
    } else {
        if (writing) {
            // Bytes that could not be written stay waiting, as in setptr.
            if (flush() != 0) {
                if (got)
                    *got = 0;
                return lastError;
            }
            bufFilled = 0;
            writing = 0;
            bufIndex = 0;
        }
        char* out = static_cast<char*>(dest);
        while (lastError == 0 && copied < n) {
            if (static_cast<unsigned>(bufIndex) >= bufFilled) {
                ssize_t r;
                do
                    r = ::read(handle, ioBuffer.get(), bufferSize);
                while (r < 0 && errno == EINTR);
                if (r < 0) {
                    lastError = errno;
                    break;
                }
                // At the end the buffer is dropped, so that the logical
                // position stays equal to the descriptor's.
                bufFilled = static_cast<unsigned>(r);
                bufIndex = 0;
                if (r == 0)
                    break;
                handlePos += r;
            }
            int take = static_cast<int>(bufFilled) - bufIndex;
            if (take > n - copied)
                take = n - copied;
            memcpy(out + copied, ioBuffer.get() + bufIndex, static_cast<size_t>(take));
            copied += take;
            bufIndex += take;
        }
        if (n > 0 && copied == 0 && lastError == 0)
            lastError = -1;
    }
    if (got)
        *got = copied;
    return lastError;
}
