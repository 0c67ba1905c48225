// CStreamWriteFile: a write stream over a StdFile it opens and owns.
#pragma once

#include "FileCopyTarget.h"
#include "StdFile.h"
#include "StreamWriteBase.h"

class CStreamWriteFile : public CStreamWriteBase, public IFileCopyTarget
{
public:
    // append false: created or emptied; true: kept, written at its end.
    CStreamWriteFile(const Estring& name, bool append);
    // Opens with the given StdFile mode bits (for example modeNew).
    CStreamWriteFile(const Estring& name, int mode);
    // Writes to a copy of the open descriptor fd (1: standard output); the
    // descriptor itself stays open when the stream is closed.
    explicit CStreamWriteFile(int fd);
    ~CStreamWriteFile() override;

    bool Write(const void* data, int length) override;
    bool Close() override;
    // Closes the file without writing out the bytes still buffered: what
    // is in the file stays, nothing more is added.
    void Abort() override;
    bool Flush();
    bool Sync();  // flush and fsync; the file stays open
    // What is buffered goes out first; then copy_file_range, which on XFS
    // and Btrfs shares the extents instead of copying the data.
    int CopyFrom(int fd, long long offset, long long length) override;

    StdFile& File() { return file; }

    // Written bytes are handed to the disk this many at a time (see WriteBehind).
    static constexpr long long writeBehindStep = 8LL << 20;

private:
    bool Check(int result);  // records non-zero results as errOS
    void WriteBehind();

    StdFile file;
    bool abandoned = false;
    long long writeBehindFrom = 0;  // the file's bytes before this were handed to the disk
    bool writeBehind = true;        // false once the descriptor refused the hint (a pipe)
};
