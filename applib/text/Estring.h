// Estring: the one string type of zotar, a zero-terminated byte string with
// its length and a 21-byte buffer inside the object for short texts.
#pragma once

#include <cstdarg>

class Estring
{
public:
    // Read-only proxy for one position; positions at or past the capacity
    // are clamped to the last byte of the storage.
    class Element
    {
    public:
        Element(Estring* owner, int position) : owner(owner), position(position) {}
        operator char() const { return owner->buffer[position]; }

    private:
        Estring* owner;
        int position;
    };
    class ElementConst
    {
    public:
        ElementConst(const Estring* owner, int position) : owner(owner), position(position) {}
        operator char() const { return owner->buffer[position]; }

    private:
        const Estring* owner;
        int position;
    };

    enum { localSize = 21 };

    // Code page in which all Estring text is held; 0 means "no translation".
    static int codepage;

    // --- construction, assignment, storage
    Estring();
    Estring(const char* s);         // null gives the empty string
    explicit Estring(unsigned n);   // empty, with room for n characters
    Estring(const Estring& s);      // sized exactly
    Estring(const char* s, int cp); // text converted from code page cp
    ~Estring();

    // The first n bytes of p, or fewer when a zero byte comes first.
    static Estring FromBytes(const char* p, int n);

    Estring& operator=(const Estring& s);
    Estring& operator=(const char* s); // null empties, capacity unchanged

    void clear();              // empty; storage kept
    void allocate(int n);      // room for n characters, contents discarded
    bool reallocate(int n);    // room for n characters, contents kept; true if grown

    // --- read access
    const char* str() const { return buffer; }
    int length() const { return len; }
    int Capacity() const { return capacity; }
    bool IsLocal() const { return buffer == localBuffer; }

    Element operator[](int i);
    ElementConst operator[](int i) const;

    int chr(char c) const;                    // first c, or -1 (-1 for c == 0)
    int rchr(char c) const;                   // last c, or -1
    int chrQuote(char c) const;               // first c outside "..." stretches
    int chrQuote(char c, char quote) const;   // first c outside quote stretches

    // --- new strings from this one
    Estring left(int n) const;
    Estring mid(unsigned start, unsigned count) const;  // count 0: to the end
    Estring right(unsigned n) const;
    Estring chop(unsigned n) const;
    Estring ltrim() const;
    Estring rtrim() const;
    Estring trim() const;
    Estring AppendBackslash() const;
    Estring RemoveBackslash() const;
    Estring path() const;      // directory part; a drive root keeps its slash
    Estring filename() const;  // part after the last '/' or '\'

    // --- changing in place
    Estring& operator+=(const Estring& s);
    Estring& operator+=(const char* s);
    Estring& operator+=(char c);
    void setchr(int pos, char c);

    // --- code pages
    void FromCodePage(const char* text, int cp);
    Estring ToCodePage(int cp) const;

private:
    // Replaces the text by n bytes at p (p may point into this string).
    void assign(const char* p, int n);
    // Appends n bytes at p (p may point into this string).
    void append(const char* p, int n);

    char* buffer;
    int capacity;
    int len;
    char localBuffer[localSize];

    friend Estring operator+(const Estring& a, const Estring& b);
    friend Estring operator+(const Estring& a, const char* b);
    friend Estring operator+(const char* a, const Estring& b);
};

// New string a followed by b, reserved at exactly the combined length.
Estring operator+(const Estring& a, const Estring& b);
Estring operator+(const Estring& a, const char* b);
Estring operator+(const char* a, const Estring& b);

// Byte comparison folding only ASCII A-Z: negative, 0 or positive.
int EstringCompare(const char* a, const char* b);

// Comparisons ignore the case of ASCII letters; they return 1 or 0.
int operator==(const Estring& a, const Estring& b);
int operator!=(const Estring& a, const Estring& b);
int operator<(const Estring& a, const Estring& b);
int operator<=(const Estring& a, const Estring& b);
int operator>(const Estring& a, const Estring& b);
int operator>=(const Estring& a, const Estring& b);
int operator==(const Estring& a, const char* b);
int operator!=(const Estring& a, const char* b);
int operator<(const Estring& a, const char* b);
int operator<=(const Estring& a, const char* b);
int operator>(const Estring& a, const char* b);
int operator>=(const Estring& a, const char* b);

// printf-style formatting, at most 1023 characters.
Estring esprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text of a fixed-width byte field: up to its first NUL, trailing blanks cut.
Estring FromBStr(const char* p, int n);

// Text of a number in radix 2 to 36 (digits above 9 are capitals; any other
// radix counts as 10); a negative value gets a leading '-'.
Estring IntToStr(int value, int radix);
Estring IntToStr(unsigned value, int radix);
Estring IntToStr(long long value, int radix);
// The same for the other integer widths, so that off_t and size_t values
// need no cast to pick a form.
Estring IntToStr(long value, int radix);
Estring IntToStr(unsigned long value, int radix);
Estring IntToStr(unsigned long long value, int radix);

// Index of the last '/' or '\' in s, or -1.
int lastslash(const char* s);
