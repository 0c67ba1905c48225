// Estring trailing backslash: add or remove one, keeping root forms intact.
#include "Estring.h"

Estring Estring::AppendBackslash() const
{
    Estring r(*this);
    if (len > 0 && right(1)[0] != '\\')
        r += '\\';
    return r;
}

// A text of at most three characters with a backslash second (the root
// ‹\\›) keeps its backslash; a drive root ‹C:\› loses it.
Estring Estring::RemoveBackslash() const
{
    if (len > 0 && buffer[len - 1] == '\\') {
        if (len <= 3 && buffer[1] == '\\')
            return *this;
        return chop(1);
    }
    return *this;
}
