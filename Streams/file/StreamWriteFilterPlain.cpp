// CStreamWriteFilterPlain: writing through without a codec.
#include "StreamWriteFilterPlain.h"

bool CStreamWriteFilterPlain::Write(const void* data, int length)
{
    if (output->Write(data, length))
        return true;
    error = output->GetWriteError();
    return false;
}
