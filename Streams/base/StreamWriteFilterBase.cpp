// Write-filter base: closing a chain from the top down.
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
