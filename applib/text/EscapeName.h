// EscapeName: a name as zotar prints it, one line and harmless to a terminal.
#pragma once

#include "Estring.h"

// Bytes below 0x20, 0x7F and the backslash become C escapes (\n, \t, \\,
// \ooo for the others), so that a name is always one line and can send no
// control sequence to a terminal; bytes from 0x80 up stay as they are, so
// that names in UTF-8 read as the user wrote them.
Estring EscapeName(const Estring& name);
