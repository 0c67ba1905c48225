// Estring setchr: store one byte, extending the string or cutting it.
#include "Estring.h"

#include <cstring>

void Estring::setchr(int pos, char c)
{
    if (pos < 0)
        return;
    if (pos >= len) {
        int old = len;
        len = pos + 1;
        reallocate(len);
        // A gap between the old end and pos is filled with blanks rather
        // than left with stray bytes (a zero byte there would hide the rest).
        memset(buffer + old, ' ', static_cast<size_t>(pos - old));
        buffer[len] = 0;
    }
    buffer[pos] = c;
    if (c == 0 && pos < len)
        len = pos;
}
