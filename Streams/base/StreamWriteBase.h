// Base of write streams at the bottom of a chain: CloseAll is Close, AbortAll is Abort.
#pragma once

#include "StreamInterfaces.h"

class CStreamWriteBase : public IStreamWrite
{
public:
    CStreamWriteBase() {}
    ~CStreamWriteBase() override {}
    CStreamWriteBase(const CStreamWriteBase&) = delete;
    CStreamWriteBase& operator=(const CStreamWriteBase&) = delete;

    bool CloseAll() override { return Close(); }
    void AbortAll() override { Abort(); }
    EStreamError& GetWriteError() override { return error; }

protected:
    EStreamError error;
};
