// Base of read streams: ReadBlock, Skip and gets over the concrete Read.
#pragma once

#include "StreamInterfaces.h"

class CStreamReadBase : public IStreamRead
{
public:
    CStreamReadBase() {}
    ~CStreamReadBase() override {}
    CStreamReadBase(const CStreamReadBase&) = delete;
    CStreamReadBase& operator=(const CStreamReadBase&) = delete;

    bool ReadBlock(void* buffer, int count) override;
    bool Skip(long long count) override;
    bool gets(Estring& line) override;
    EStreamError& GetReadError() override { return error; }

protected:
    EStreamError error;
};

// The shared bodies, used by both read bases.
bool StreamReadBlock(IStreamRead& stream, void* buffer, int count);
bool StreamSkip(IStreamRead& stream, long long count);
bool StreamGets(IStreamRead& stream, Estring& line, int initialRoom);
