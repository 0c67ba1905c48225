// Error records for failed system calls, exhausted memory and abandoned streams.
#include "StreamError.h"

#include "OSErrorMessage.h"

EStreamError EStreamError::FromOS(int code)
{
    return EStreamError(errOS, code, GetOSErrorMsg(code).str());
}

EStreamError EStreamError::OutOfMemory()
{
    return EStreamError(errMemory, 0, "Out of memory");
}

EStreamError EStreamError::Abandoned()
{
    return EStreamError(errStream, 0, "Stream abandoned");
}
