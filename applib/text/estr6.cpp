// Estring comparisons: bytes as unsigned values, only ASCII A-Z folded, so
// that the order does not depend on a locale or a code page.
#include "Estring.h"

// Orders zero-terminated texts byte by byte after folding, and derives the comparison operators
// from the sign of that one result, so equality and order agree with each other. Stored lengths
// are not consulted: the first zero byte ends a text.
static unsigned Fold(unsigned char c)
{
    // Folding goes to lower case, which decides where punctuation sorts: '_' (0x5F) comes before
    // 'Z', since 'Z' counts as 0x7A.
    return (c >= 'A' && c <= 'Z') ? c + 0x20u : c;
}

int EstringCompare(const char* a, const char* b)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; p++, q++) {
        unsigned x = Fold(*p), y = Fold(*q);
        if (x != y)
            return x < y ? -1 : 1;
        // Reached only when both bytes are equal, so both texts end here. A shorter text has
        // already lost above: "ab" against "abc" compares 0 with 'c' and gives -1.
        if (x == 0)
            return 0;
    }
}

int operator==(const Estring& a, const Estring& b) { return EstringCompare(a.str(), b.str()) == 0; }
int operator!=(const Estring& a, const Estring& b) { return EstringCompare(a.str(), b.str()) != 0; }
int operator<(const Estring& a, const Estring& b) { return EstringCompare(a.str(), b.str()) < 0; }
int operator<=(const Estring& a, const Estring& b) { return EstringCompare(a.str(), b.str()) <= 0; }
int operator>(const Estring& a, const Estring& b) { return EstringCompare(a.str(), b.str()) > 0; }
int operator>=(const Estring& a, const Estring& b) { return EstringCompare(a.str(), b.str()) >= 0; }
int operator==(const Estring& a, const char* b) { return EstringCompare(a.str(), b) == 0; }
int operator!=(const Estring& a, const char* b) { return EstringCompare(a.str(), b) != 0; }
int operator<(const Estring& a, const char* b) { return EstringCompare(a.str(), b) < 0; }
int operator<=(const Estring& a, const char* b) { return EstringCompare(a.str(), b) <= 0; }
int operator>(const Estring& a, const char* b) { return EstringCompare(a.str(), b) > 0; }
int operator>=(const Estring& a, const char* b) { return EstringCompare(a.str(), b) >= 0; }
