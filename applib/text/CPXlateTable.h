// Single-byte code-page translation through a cached 256-byte table.
#pragma once

#include "Estring.h"

class MutexSem;

// table[b] is the byte in toCP of the character that b stands for in fromCP;
// bytes without a counterpart become '?', and table[0] is always 0.
class CPXlateTable
{
public:
    // Records both code pages and builds the table through iconv; a pair
    // without converters gives the identity.
    CPXlateTable(int fromCP, int toCP);
    // Builds the table from two iconv converter names; the code-page
    // numbers stay 0.
    CPXlateTable(const char* fromName, const char* toName);

    // text with every byte replaced through the table (null: empty).
    Estring Translate(const char* text) const;

    int fromCP;
    int toCP;
    unsigned char table[256];

private:
    static void Init(const char* fromName, const char* toName, unsigned char* table);
};

// Converter name of a code page number ("CP850", "UTF-8", "ISO-8859-1", ...).
Estring CodePageName(int cp);

// Console code page derived from the environment's locale (0 if unknown).
int ConsoleCodePage();

// text converted from fromCP to toCP. A code page of 0 on either side, or
// two equal ones, returns the text unchanged without touching cache or
// lock; otherwise cache is rebuilt under lock when it was made for another
// pair.
Estring TranslateCodePage(const char* text, CPXlateTable*& cache, int fromCP, int toCP, MutexSem& lock);
