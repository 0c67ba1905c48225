// CArchivePipe: the archive as pipe mode ("-") holds it: read from standard input, written to standard output.
#pragma once

#include "StdFile.h"
#include "StreamReadFile.h"
#include "StreamReadReplay.h"
#include "StreamWriteFile.h"

// Nothing is created, renamed or locked: the old archive comes in on
// standard input once, and the new one leaves on standard output as it is
// made. Its first bytes are read ahead to find the format and then given
// again to the decompressor.
class CArchivePipe
{
public:
    CArchivePipe();
    ~CArchivePipe();
    CArchivePipe(const CArchivePipe&) = delete;
    CArchivePipe& operator=(const CArchivePipe&) = delete;

    // Reads the first bytes; false with the reason in inputError.
    bool ReadHead(EStreamError& inputError);
    const unsigned char* Head() const { return source.Head(); }
    int HeadLength() const { return source.HeadLength(); }

    IStreamRead& Source() { return source; }
    const std::atomic<long long>& BytesRead() const { return source.BytesRead(); }
    IStreamWrite& Target() { return target; }

private:
    StdFile input;  // a copy of standard input
    CStreamReadFile inputStream;
    CStreamReadReplay source;
    CStreamWriteFile target;  // over a copy of standard output
};
