// esprintf: printf-style formatting into a new Estring.
#include "Estring.h"

#include <cstdio>

// A longer result is cut at 1023 characters, as vsnprintf cuts it.
Estring esprintf(const char* fmt, ...)
{
    char area[1024] = {};
    va_list args;
    va_start(args, fmt);
    vsnprintf(area, sizeof area, fmt, args);
    va_end(args);
    return Estring(area);
}
