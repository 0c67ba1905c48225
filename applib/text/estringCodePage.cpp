// Estring code-page members: conversions to and from Estring::codepage,
// each direction with its own cached table and lock.
#include "CPXlateTable.h"
#include "MutexSem.h"

Estring::Estring(const char* s, int cp) : Estring()
{
    if (s)
        FromCodePage(s, cp);
}

// The table is never freed: it serves later calls until another pair of
// code pages replaces it.
void Estring::FromCodePage(const char* text, int cp)
{
    static MutexSem translatorLock;
    static CPXlateTable* translator = nullptr;
    *this = TranslateCodePage(text, translator, cp, codepage, translatorLock);
}

Estring Estring::ToCodePage(int cp) const
{
    static MutexSem translatorLock;
    static CPXlateTable* translator = nullptr;
    return TranslateCodePage(buffer, translator, codepage, cp, translatorLock);
}
