// EscapeName: C-style escapes for control bytes and the backslash.
#include "EscapeName.h"

#include <cstdio>

namespace {

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

}  // namespace

// Nearly every name needs no escape: a listing of many members copies
// those whole rather than byte by byte.
Estring EscapeName(const Estring& name)
{
    const char* bytes = name.str();
    int first = 0;
    while (first < name.length() && !NeedsEscape(static_cast<unsigned char>(bytes[first])))
        first++;
    if (first == name.length())
        return name;
    Estring out = name.left(first);
    for (int i = first; i < name.length(); i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char octal[5];
                snprintf(octal, sizeof octal, "\\%03o", c);
                out += octal;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}
