// ShellPatternMatches: a shell pattern ('*', '?', '[...]') tried on a name.
#pragma once

// True when the whole of text fits pattern. '*' and '?' also stand for
// '/', so that "*.o" fits "src/a.o", as GNU tar matches; '\' quotes the next
// character; the case of letters is ignored when ignoreCase is set.
bool ShellPatternMatches(const char* pattern, const char* text, bool ignoreCase);
