// CStreamReadFile: StdFile results turned into read-stream results.
#include "StreamReadFile.h"

CStreamReadFile::CStreamReadFile(StdFile& f) : file(&f) {}

// A failed open is recorded now; StdFile keeps the error, so the first Read
// reports it again.
CStreamReadFile::CStreamReadFile(const Estring& name) : file(&ownFile)
{
    Check(ownFile.open(name.str(), StdFile::modeRead, StdFile::shareDenyWrite));
}

CStreamReadFile::~CStreamReadFile() {}

bool CStreamReadFile::Check(int result)
{
    if (result > 0)
        error = EStreamError::FromOS(result);
    return result <= 0;
}

// StdFile gives -1 at the end of the file: false, but not a failure. A file
// whose open failed keeps that error in lastError, while StdFile::read would
// only say that nothing is open; the open's error is the one to report.
bool CStreamReadFile::Read(void* buffer, int& length)
{
    if (!file->isOpen() && file->lastError > 0) {
        Check(file->lastError);
        return false;
    }
    int got = 0;
    int result = file->read(buffer, length, &got);
    length = got;
    if (result == 0)
        return true;
    Check(result);
    return false;
}

// A seek, not a read: the count may take the position anywhere, backwards
// or beyond 4 GiB, in one step.
bool CStreamReadFile::Skip(long long count)
{
    return Check(file->seek(count));
}

bool CStreamReadFile::Close() { return Check(file->close()); }
bool CStreamReadFile::Rewind() { return Check(file->rewind()); }
long long CStreamReadFile::Size() { return file->size(); }
long long CStreamReadFile::Position() { return file->getptr(); }
