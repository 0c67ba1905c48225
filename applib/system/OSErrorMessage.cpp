// GetOSErrorMsg: one line of text for an errno value, ending in " (code)".
#include "OSErrorMessage.h"

#include <cstring>

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the area); these two pick the text from either.
[[maybe_unused]] static const char* ErrorText(const char* gnuResult, const char*)
{
    return gnuResult;
}

[[maybe_unused]] static const char* ErrorText(int xsiResult, const char* area)
{
    return xsiResult == 0 ? area : "";
}

// The system text is a message that may span lines, may carry an identifier
// such as ‹SYS0002:› and ends with a line break; the result is one line.
Estring CleanOSErrorText(const char* rawText, int code)
{
    Estring text(rawText);
    if (text.length() > 0)
        text.setchr(text.length() - 1, 0);  // the final line break
    text = text.trim();
    if (text.left(3) == "SYS") {
        int colon = text.chr(':');
        if (colon >= 0)
            text = text.mid(static_cast<unsigned>(colon + 1), 0);
        text = text.trim();
    }
    // Carriage returns first, then line feeds; a break next to a blank
    // goes, any other becomes a blank.
    for (;;) {
        int i = text.chr('\r');
        if (i < 0)
            i = text.chr('\n');
        if (i <= 0)
            break;
        if (text[i - 1] == ' ' || text[i + 1] == ' ')
            text = text.left(i) + text.mid(static_cast<unsigned>(i + 1), 0);
        else
            text.setchr(i, ' ');
    }
    return text + " (" + IntToStr(code, 10) + ")";
}

Estring GetOSErrorMsg(int code)
{
    char area[501] = {};
    Estring raw(ErrorText(strerror_r(code, area, sizeof area - 1), area));
    raw += '\n';
    return CleanOSErrorText(raw.str(), code);
}
