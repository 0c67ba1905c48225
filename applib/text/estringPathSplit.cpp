// Estring path splitting: both '/' and '\' separate the parts of a path.
#include "Estring.h"

int lastslash(const char* s)
{
    int last = -1;
    for (int i = 0; s[i]; i++)
        if (s[i] == '/' || s[i] == '\\')
            last = i;
    return last;
}

// A slash at index 2 behind a drive letter ‹C:› is kept: the drive root.
Estring Estring::path() const
{
    int i = lastslash(buffer);
    if (i < 0)
        return Estring();
    if (i == 2 && buffer[1] == ':')
        return left(3);
    return left(i);
}

Estring Estring::filename() const
{
    int i = lastslash(buffer);
    if (i < 0)
        return *this;
    return mid(static_cast<unsigned>(i + 1), 0);
}
