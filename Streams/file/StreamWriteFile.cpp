// CStreamWriteFile: StdFile results turned into write-stream results.
#include "StreamWriteFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// The open's result is not examined here: StdFile keeps it and the first
// Write reports it.
CStreamWriteFile::CStreamWriteFile(const Estring& name, bool append)
{
    int mode = StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate;
    if (append)
        mode |= StdFile::modeAppend;
    file.open(name.str(), mode, StdFile::shareDenyWrite);
    writeBehindFrom = file.isOpen() ? file.getptr() : 0;  // appended bytes come after what is there
}

CStreamWriteFile::CStreamWriteFile(const Estring& name, int mode)
{
    file.open(name.str(), mode, StdFile::shareDenyWrite);
}

CStreamWriteFile::CStreamWriteFile(int fd)
{
    file.openDuplicate(fd, StdFile::modeWrite, StdFile::shareDenyWrite);
}

CStreamWriteFile::~CStreamWriteFile() {}

bool CStreamWriteFile::Check(int result)
{
    if (result != 0)
        error = EStreamError::FromOS(result);
    return result == 0;
}

// A file whose open failed keeps that error in lastError, while
// StdFile::write would only say that nothing is open; the open's error is the
// one to report.
bool CStreamWriteFile::Write(const void* data, int length)
{
    if (abandoned)
        return RefuseAfterAbort(error);
    if (!file.isOpen() && file.lastError > 0)
        return Check(file.lastError);
    if (!Check(file.write(data, length)))
        return false;
    WriteBehind();
    return true;
}

// An edit replaces the archive only after fsync has put the new one on the
// disk. Left alone, the kernel starts writing a file's pages back only
// after many seconds, and that fsync would then wait for the whole archive
// after the work is done. Handed over a few MiB at a time, the pages go
// out while the edit goes on, and fsync waits for the last few only. This
// is a hint, not a promise: a descriptor that cannot take it (a pipe)
// changes nothing, and fsync still decides.
void CStreamWriteFile::WriteBehind()
{
    // The last bufferSize bytes may still be in StdFile's buffer.
    const long long written = file.getptr() - StdFile::bufferSize;
    if (!writeBehind || written - writeBehindFrom < writeBehindStep)
        return;
    writeBehind = sync_file_range(file.fd(), writeBehindFrom, written - writeBehindFrom, SYNC_FILE_RANGE_WRITE) == 0;
    writeBehindFrom = written;
}

bool CStreamWriteFile::Close() { return abandoned ? RefuseAfterAbort(error) : Check(file.close()); }

// A file closed by Close is left as it is.
void CStreamWriteFile::Abort()
{
    if (!file.isOpen())
        return;
    abandoned = true;
    (void)file.discard();  // a failed close changes nothing of what the file holds
}
bool CStreamWriteFile::Flush() { return Check(file.flush()); }

int CStreamWriteFile::CopyFrom(int fd, long long offset, long long length)
{
    if (abandoned || error.Failed())
        return EIO;
    if (!Flush())
        return error.code != 0 ? error.code : EIO;
    // The kernel moves the descriptor's position; StdFile is told where it
    // now stands, so that it never writes by a position it kept before.
    const long long start = file.getptr();
    const long long total = length;
    loff_t from = offset;
    bool copied = false;
    while (length > 0) {
        ssize_t n = copy_file_range(fd, &from, file.fd(), nullptr, static_cast<size_t>(length), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int rc = n < 0 ? errno : EIO;  // 0: the source ended early
            // Once bytes went in, the stream is not as it was: a refusal now
            // is a failure, never "write the bytes instead".
            if (copied && Unsupported(rc))
                rc = EIO;
            if (copied || !Unsupported(rc))
                Check(rc);
            return rc;
        }
        copied = true;
        length -= n;
    }
    if (!Check(file.setptr(start + total)))
        return error.code;
    WriteBehind();
    return 0;
}
bool CStreamWriteFile::Sync() { return Check(file.sync()); }
