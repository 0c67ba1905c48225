// Write-filter base: closing or abandoning a chain from the top down.
#include "StreamWriteFilterBase.h"

bool CStreamWriteFilterBase::CloseAll()
{
    bool ok = Close();
    if (ok && output != nullptr) {
        ok = output->CloseAll();
        if (!ok)
            error = output->GetWriteError();
    }
    return ok;
}

void CStreamWriteFilterBase::AbortAll()
{
    Abort();
    if (output != nullptr)
        output->AbortAll();
}
