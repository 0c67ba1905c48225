// Error records for failed system calls.
#include "StreamError.h"

#include "OSErrorMessage.h"

EStreamError EStreamError::FromOS(int code)
{
    return EStreamError(errOS, code, GetOSErrorMsg(code).str());
}
