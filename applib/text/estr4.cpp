// Estring construction, assignment and the two storage rules.
#include "Estring.h"

#include <cstring>

int Estring::codepage = 0;

Estring::Estring() : buffer(localBuffer), capacity(localSize), len(0)
{
    localBuffer[0] = 0;
}

Estring::Estring(const char* s) : Estring()
{
    if (s)
        assign(s, static_cast<int>(strlen(s)));
}

Estring::Estring(unsigned n) : Estring()
{
    allocate(static_cast<int>(n));
}

Estring::Estring(const Estring& s) : Estring()
{
    assign(s.buffer, s.len);
}

Estring::~Estring()
{
    if (buffer != localBuffer)
        delete[] buffer;
}

Estring Estring::FromBytes(const char* p, int n)
{
    Estring r;
    if (p && n > 0)
        r.assign(p, static_cast<int>(strnlen(p, static_cast<size_t>(n))));
    return r;
}

Estring& Estring::operator=(const Estring& s)
{
    if (this != &s)
        assign(s.buffer, s.len);
    return *this;
}

Estring& Estring::operator=(const char* s)
{
    if (s)
        assign(s, static_cast<int>(strlen(s)));
    else
        clear();
    return *this;
}

void Estring::clear()
{
    buffer[0] = 0;
    len = 0;
}

// Exact sizing: a block of n + 1 bytes when the current one is too small.
// A new block starts empty, so the string stays valid even for a caller
// that does not write new text right after.
void Estring::allocate(int n)
{
    if (n < capacity)
        return;
    if (buffer != localBuffer)
        delete[] buffer;
    capacity = n + 1;
    buffer = new char[capacity];
    clear();
}

// Growth by a quarter, so that repeated appends cost few allocations.
bool Estring::reallocate(int n)
{
    if (n < capacity)
        return false;
    int grown = n + n / 4 + 1;
    char* block = new char[grown];
    memcpy(block, buffer, static_cast<size_t>(capacity));
    if (buffer != localBuffer)
        delete[] buffer;
    buffer = block;
    capacity = grown;
    return true;
}

void Estring::assign(const char* p, int n)
{
    if (n < capacity) {
        memmove(buffer, p, static_cast<size_t>(n));  // p may lie inside buffer
    } else {
        // A text longer than the storage cannot come from this storage.
        allocate(n);
        memcpy(buffer, p, static_cast<size_t>(n));
    }
    len = n;
    buffer[len] = 0;
}
