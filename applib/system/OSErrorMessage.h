// One line of text for an OS error code: the system's description, cleaned
// of message identifiers and line breaks, followed by " (code)".
#pragma once

#include "Estring.h"

Estring GetOSErrorMsg(int code);

// The cleaning and composition steps over a raw system text (exposed so that
// they can be checked on texts that no real system gives).
Estring CleanOSErrorText(const char* rawText, int code);
