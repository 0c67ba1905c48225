// CArchivePipe: standard input and output as the two ends of an edit.
#include "ArchivePipe.h"

CArchivePipe::CArchivePipe() : inputStream(input), source(inputStream), target(1)
{
    (void)input.openDuplicate(0, StdFile::modeRead, StdFile::shareDenyWrite);
}

CArchivePipe::~CArchivePipe() {}

bool CArchivePipe::ReadHead(EStreamError& inputError)
{
    if (source.ReadHead())
        return true;
    inputError = source.GetReadError();
    return false;
}
