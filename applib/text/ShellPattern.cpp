// ShellPatternMatches: fnmatch(3) with the flags tar's member patterns need.
#include "ShellPattern.h"

#include <fnmatch.h>

bool ShellPatternMatches(const char* pattern, const char* text)
{
    return fnmatch(pattern, text, FNM_CASEFOLD) == 0;
}
