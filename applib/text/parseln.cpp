// ParseLineES and ParseLine: split a "key = value ; comment" line.
#include "EstringStore.h"

#include <cstring>

// A ';' starts a comment, both before the separator (the whole line is then
// a key without value) and inside the value.
bool ParseLineES(const Estring& line, char sep, Estring& key, Estring& value)
{
    int p = line.chr(sep);
    int s = line.chr(';');
    if (p < 0 || (s >= 0 && s < p)) {
        key = line;
        value.clear();
        return false;
    }
    key = line.left(p).trim();
    value = line.mid(static_cast<unsigned>(p + 1), 0);
    int c = value.chr(';');
    if (c >= 0)
        value = value.left(c);
    value = value.trim();
    return true;
}

bool ParseLine(const Estring& line, char sep, char* key, char* value)
{
    Estring k(20u), v(20u);
    bool found = ParseLineES(line, sep, k, v);
    memcpy(key, k.str(), static_cast<size_t>(k.length()) + 1);
    memcpy(value, v.str(), static_cast<size_t>(v.length()) + 1);
    return found;
}
