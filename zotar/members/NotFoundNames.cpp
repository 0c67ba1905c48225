// ReportNotFound: lines gathered into pieces of 64 KiB.
#include "NotFoundNames.h"

#include <cstdio>

#include "EscapeName.h"

// The names must be the set that matcher was built on, since Found goes by index.
void ReportNotFound(FnStringCollection& names, const CMemberNameMatcher& matcher)
{
    Estring lines;
    const int count = names.GetCount();
    for (int i = 0; i < count; i++) {
        if (matcher.Found(i))
            continue;
        lines += "zotar: ";
        lines += EscapeName(*names.Get(i));
        lines += ": not found in archive\n";
        // Tested after a whole line, so a piece never ends inside one and may slightly exceed the
        // limit.
        if (lines.length() >= 65536) {
            fputs(lines.str(), stderr);
            lines.clear();
        }
    }
    fputs(lines.str(), stderr);
}
