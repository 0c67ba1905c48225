// Estring concatenation: new strings reserved at exactly the combined length.
#include "Estring.h"

#include <cstring>

// Both lengths are measured before the result is built, so its storage already fits the whole text
// and neither append has to grow it. A char pointer operand goes to strlen and must not be null.
Estring operator+(const Estring& a, const Estring& b)
{
    Estring r(static_cast<unsigned>(a.len + b.len));
    r.append(a.buffer, a.len);
    r.append(b.buffer, b.len);
    return r;
}

Estring operator+(const Estring& a, const char* b)
{
    int lb = static_cast<int>(strlen(b));
    Estring r(static_cast<unsigned>(a.len + lb));
    r.append(a.buffer, a.len);
    r.append(b, lb);
    return r;
}

Estring operator+(const char* a, const Estring& b)
{
    int la = static_cast<int>(strlen(a));
    Estring r(static_cast<unsigned>(la + b.len));
    r.append(a, la);
    r.append(b.buffer, b.len);
    return r;
}
