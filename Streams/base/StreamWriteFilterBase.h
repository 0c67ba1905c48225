// Base of write filters: the stream below, and CloseAll and AbortAll down the chain.
#pragma once

#include "StreamInterfaces.h"

class CStreamWriteFilterBase : public IStreamWriteFilter
{
public:
    CStreamWriteFilterBase() : output(nullptr) {}
    ~CStreamWriteFilterBase() override {}
    CStreamWriteFilterBase(const CStreamWriteFilterBase&) = delete;
    CStreamWriteFilterBase& operator=(const CStreamWriteFilterBase&) = delete;

    // Close this filter, then everything below it; when the filter's own
    // Close fails the streams below are left for their destructors.
    bool CloseAll() override;
    // Abandon this filter, then everything below it.
    void AbortAll() override;
    EStreamError& GetWriteError() override { return error; }
    void SetOutput(IStreamWrite* out) override { output = out; }

protected:
    // The first step of Abort in a filter that keeps closed and failed
    // flags: false when closed already (nothing to abandon); else both are
    // set, and error keeps an earlier failure's record or takes Abandoned.
    bool BeginAbort(bool& closed, bool& failed)
    {
        if (closed)
            return false;
        closed = true;
        if (!failed)
            error = EStreamError::Abandoned();
        failed = true;
        return true;
    }

    IStreamWrite* output;  // not owned
    EStreamError error;
};
