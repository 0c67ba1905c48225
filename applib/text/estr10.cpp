// IntToStr: text of a number, digits produced from the least significant end.
#include "Estring.h"

// Room for 64 binary digits, a sign and the terminator.
enum { digitArea = 66 };

static Estring Digits(unsigned long long magnitude, bool negative, int radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    char area[digitArea];
    char* p = area + digitArea - 1;
    *p = 0;
    do {
        char d = static_cast<char>('0' + magnitude % static_cast<unsigned>(radix));
        if (d > '9')
            d += 7;
        *--p = d;
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    return Estring(p);
}

// The magnitude is taken in unsigned arithmetic so that the most negative
// value needs no special case.
static Estring Signed(long long value, int radix)
{
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0)
        magnitude = 0 - magnitude;
    return Digits(magnitude, value < 0, radix);
}

Estring IntToStr(int value, int radix) { return Signed(value, radix); }
Estring IntToStr(unsigned value, int radix) { return IntToStr(static_cast<long long>(value), radix); }
Estring IntToStr(long long value, int radix) { return Signed(value, radix); }
Estring IntToStr(long value, int radix) { return Signed(value, radix); }
Estring IntToStr(unsigned long value, int radix) { return Digits(value, false, radix); }
Estring IntToStr(unsigned long long value, int radix) { return Digits(value, false, radix); }
