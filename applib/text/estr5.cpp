// Estring substrings: left, mid, right and chop, with clamped arguments.
#include "Estring.h"

// Cuts pieces out of a string by clamping the arguments to its length and passing a start and a
// byte count to FromBytes, which copies them into a new string; requests beyond the text give a
// shorter or empty result.
Estring Estring::left(int n) const
{
    if (n < 0)
        n = 0;
    if (n > len)
        n = len;
    return FromBytes(buffer, n);
}

Estring Estring::mid(unsigned start, unsigned count) const
{
    // A start past the end becomes len, so rest is 0: mid(5, 2) of "abc" is empty.
    unsigned long long from = start > static_cast<unsigned>(len) ? static_cast<unsigned>(len) : start;
    unsigned long long rest = static_cast<unsigned long long>(len) - from;
    if (count == 0 || count > rest)
        count = static_cast<unsigned>(rest);
    return FromBytes(buffer + from, static_cast<int>(count));
}

Estring Estring::right(unsigned n) const
{
    if (n > static_cast<unsigned>(len))
        n = static_cast<unsigned>(len);
    return FromBytes(buffer + len - n, static_cast<int>(n));
}

Estring Estring::chop(unsigned n) const
{
    if (n >= static_cast<unsigned>(len))
        return Estring();
    return FromBytes(buffer, len - static_cast<int>(n));
}
