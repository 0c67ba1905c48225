// CPXlateTable: 256-byte translation tables between single-byte code pages,
// built with iconv, and the console's code page from the locale.
#include "CPXlateTable.h"

#include "MutexSem.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <memory>

Estring CodePageName(int cp)
{
    switch (cp) {
    case 1208: return Estring("UTF-8");
    case 819: return Estring("ISO-8859-1");
    case 367: return Estring("ASCII");
    default: return "CP" + IntToStr(cp, 10);
    }
}

CPXlateTable::CPXlateTable(int fromCP, int toCP) : fromCP(fromCP), toCP(toCP)
{
    Init(CodePageName(fromCP).str(), CodePageName(toCP).str(), table);
}

CPXlateTable::CPXlateTable(const char* fromName, const char* toName) : fromCP(0), toCP(0)
{
    Init(fromName, toName, table);
}

// One byte through the converter: the single target byte, or '?' when the
// byte is no character of the source or the character has no single-byte
// form in the target.
static unsigned char ConvertByte(iconv_t cd, unsigned char b)
{
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // fresh shift state for every byte
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    if (r == static_cast<size_t>(-1) || inLeft != 0 || outp - out != 1)
        return '?';
    return static_cast<unsigned char>(out[0]);
}

void CPXlateTable::Init(const char* fromName, const char* toName, unsigned char* table)
{
    for (int b = 0; b < 256; b++)
        table[b] = static_cast<unsigned char>(b);
    iconv_t cd = iconv_open(toName, fromName);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (int b = 1; b < 256; b++)
        table[b] = ConvertByte(cd, static_cast<unsigned char>(b));
    iconv_close(cd);
}

Estring CPXlateTable::Translate(const char* text) const
{
    if (!text)
        return Estring();
    size_t n = strlen(text);
    std::unique_ptr<char[]> area(new char[n + 1]);
    for (size_t i = 0; i <= n; i++)
        area[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
    return Estring(area.get());
}

// Each caller keeps one table, for the last pair it used.
Estring TranslateCodePage(const char* text, CPXlateTable*& cache, int fromCP, int toCP, MutexSem& lock)
{
    if (fromCP == 0 || toCP == 0 || fromCP == toCP)
        return Estring(text);
    lock.Request(static_cast<unsigned long>(-1));
    if (!cache || cache->fromCP != fromCP || cache->toCP != toCP) {
        delete cache;
        cache = new CPXlateTable(fromCP, toCP);
    }
    Estring result = cache->Translate(text);
    lock.Release();
    return result;
}

// The locale is looked at through a locale object of its own, so the
// program's locale (and with it the language of messages) stays "C".
int ConsoleCodePage()
{
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return 0;
    Estring codeset(nl_langinfo_l(CODESET, loc));
    freelocale(loc);
    static const struct { const char* name; int cp; } known[] = {
        {"CP850", 850}, {"IBM850", 850}, {"CP437", 437}, {"IBM437", 437},
        {"ISO-8859-1", 819}, {"UTF-8", 1208}, {"ANSI_X3.4-1968", 367},
    };
    for (const auto& k : known)
        if (codeset == k.name)
            return k.cp;
    return 0;
}
