// CStreamReadFilterPlain: reading through without a codec.
#include "StreamReadFilterPlain.h"

bool CStreamReadFilterPlain::Read(void* buffer, int& length)
{
    if (input->Read(buffer, length))
        return true;
    error = input->GetReadError();
    return false;
}
