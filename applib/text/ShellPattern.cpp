// ShellPatternMatches: fnmatch(3) with the flags tar's member patterns need.
#include "ShellPattern.h"

#include <fnmatch.h>

bool ShellPatternMatches(const char* pattern, const char* text, bool ignoreCase)
{
    return fnmatch(pattern, text, ignoreCase ? FNM_CASEFOLD : 0) == 0;
}
