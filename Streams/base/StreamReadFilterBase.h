// Base of read filters: the stream below, and the operations of the read base.
#pragma once

#include "StreamInterfaces.h"

class CStreamReadFilterBase : public IStreamReadFilter
{
public:
    CStreamReadFilterBase() : input(nullptr) {}
    ~CStreamReadFilterBase() override {}
    CStreamReadFilterBase(const CStreamReadFilterBase&) = delete;
    CStreamReadFilterBase& operator=(const CStreamReadFilterBase&) = delete;

    bool ReadBlock(void* buffer, int count) override;
    bool Skip(long long count) override;
    bool gets(Estring& line) override;
    EStreamError& GetReadError() override { return error; }
    void SetInput(IStreamRead* in) override { input = in; }
    long long TrailingBytes() const override { return trailingBytes; }

protected:
    IStreamRead* input;  // not owned
    EStreamError error;
    long long trailingBytes = 0;  // set by a decompressor at the end of its data
};
