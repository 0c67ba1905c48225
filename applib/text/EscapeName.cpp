// EscapeName: C-style escapes for control bytes and the backslash.
#include "EscapeName.h"

#include <cstdio>

Estring EscapeName(const Estring& name)
{
    Estring out;
    for (int i = 0; i < name.length(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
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
