// StdFile getptr: the logical position.
#include "StdFile.h"

long long StdFile::getptr() const
{
    return handlePos - bufFilled + bufIndex;
}
