// Estring element access and character search.
#include "Estring.h"

// Positions at or past the storage read its last byte, so a proxy never
// reaches outside the block.
static int ClampPosition(int i, int capacity)
{
    if (i < 0)
        return 0;
    return i >= capacity ? capacity - 1 : i;
}

Estring::Element Estring::operator[](int i)
{
    return Element(this, ClampPosition(i, capacity));
}

Estring::ElementConst Estring::operator[](int i) const
{
    return ElementConst(this, ClampPosition(i, capacity));
}

int Estring::chr(char c) const
{
    if (c == 0)
        return -1;
    for (int i = 0; i < len; i++)
        if (buffer[i] == c)
            return i;
    return -1;
}

int Estring::rchr(char c) const
{
    if (c == 0)
        return -1;
    for (int i = len - 1; i >= 0; i--)
        if (buffer[i] == c)
            return i;
    return -1;
}

int Estring::chrQuote(char c) const
{
    return chrQuote(c, '"');
}

// A quote byte only flips the state, so c == quote is never found.
int Estring::chrQuote(char c, char quote) const
{
    bool quoted = false;
    for (int i = 0; i < len; i++) {
        if (buffer[i] == quote)
            quoted = !quoted;
        else if (buffer[i] == c && !quoted)
            return i;
    }
    return -1;
}
