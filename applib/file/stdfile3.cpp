// StdFile write: everything passes through the buffer.
#include "StdFile.h"

#include <cerrno>
#include <cstring>

int StdFile::write(const void* src, int n)
{
    if (handle < 0) {
        lastError = EBADF;
        return lastError;
    }
    if (!writing) {
        // Continue at the logical position, not behind the read-ahead; the
        // buffer changes role only when the descriptor could be moved.
        if (setHandlePtr(handlePos - bufFilled + bufIndex) != 0)
            return lastError;
        bufFilled = 0;
        writing = 1;
        bufIndex = 0;
    }
    const char* in = static_cast<const char*>(src);
    while (lastError == 0 && n > 0) {
        if (bufIndex == bufferSize && flush() != 0)
            break;
        int take = bufferSize - bufIndex;
        if (take > n)
            take = n;
        memcpy(ioBuffer.get() + bufIndex, in, static_cast<size_t>(take));
        bufIndex += take;
        in += take;
        n -= take;
    }
    return lastError;
}
