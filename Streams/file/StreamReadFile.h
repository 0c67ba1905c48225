// CStreamReadFile: a read stream over a StdFile, at the bottom of a read chain.
#pragma once

#include "StdFile.h"
#include "StreamReadBase.h"

class CStreamReadFile : public CStreamReadBase
{
public:
    explicit CStreamReadFile(StdFile& f);         // uses f, does not own it
    explicit CStreamReadFile(const Estring& name); // opens read only
    ~CStreamReadFile() override;

    bool Read(void* buffer, int& length) override;
    bool Skip(long long count) override;  // one 64-bit seek

    bool Close();
    bool Rewind();
    long long Size();
    long long Position();

private:
    bool Check(int result);  // records results > 0 as errOS

    StdFile* file;
    StdFile ownFile;
};
