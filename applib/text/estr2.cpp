// Estring trimming: white space is exactly HT, LF, VT, FF, CR and blank.
#include "Estring.h"

static bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

Estring Estring::rtrim() const
{
    int n = len;
    while (n > 0 && IsBlank(buffer[n - 1]))
        n--;
    return FromBytes(buffer, n);
}

Estring Estring::ltrim() const
{
    int i = 0;
    while (i < len && IsBlank(buffer[i]))
        i++;
    return FromBytes(buffer + i, len - i);
}

Estring Estring::trim() const
{
    return ltrim().rtrim();
}
