// Estring appending in place: the three forms of +=.
#include "Estring.h"

#include <cstdint>
#include <cstring>

void Estring::append(const char* p, int n)
{
    // Remember where p lies in our own storage: growing frees that block.
    uintptr_t at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(buffer);
    long inside = at >= base && at < base + static_cast<uintptr_t>(capacity) ? static_cast<long>(at - base) : -1;
    int old = len;
    len += n;
    reallocate(len);
    if (inside >= 0)
        p = buffer + inside;
    memmove(buffer + old, p, static_cast<size_t>(n));
    buffer[len] = 0;
}

Estring& Estring::operator+=(const Estring& s)
{
    append(s.buffer, s.len);
    return *this;
}

Estring& Estring::operator+=(const char* s)
{
    if (s)
        append(s, static_cast<int>(strlen(s)));
    return *this;
}

Estring& Estring::operator+=(char c)
{
    reallocate(len + 1);
    buffer[len++] = c;
    buffer[len] = 0;
    return *this;
}
