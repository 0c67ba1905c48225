// CStreamWriteFile: StdFile results turned into write-stream results.
#include "StreamWriteFile.h"

// The open's result is not examined here: StdFile keeps it and the first
// Write reports it.
CStreamWriteFile::CStreamWriteFile(const Estring& name, bool append)
{
    int mode = StdFile::modeRead | StdFile::modeWrite | StdFile::modeCreate;
    if (append)
        mode |= StdFile::modeAppend;
    file.open(name.str(), mode, StdFile::shareDenyWrite);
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
    return Check(file.write(data, length));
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
bool CStreamWriteFile::Sync() { return Check(file.sync()); }
