// CStreamWriteFilterPlain: writing through without a codec.
#include "StreamWriteFilterPlain.h"

// Hands each write straight to the output, copying its error record on failure; after an Abort
// that came before Close, Write and Close both refuse.
bool CStreamWriteFilterPlain::Write(const void* data, int length)
{
    if (abandoned)
        return RefuseAfterAbort(error);
    if (output->Write(data, length))
        return true;
    error = output->GetWriteError();
    return false;
}

bool CStreamWriteFilterPlain::Close()
{
    if (abandoned)
        return RefuseAfterAbort(error);
    closed = true;
    return true;
}

void CStreamWriteFilterPlain::Abort()
{
    if (!closed)
        abandoned = true;
}
