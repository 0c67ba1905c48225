// CMemberLineFormat: one line of a listing per member, as tar -t and tar -tv write it.
#pragma once

#include "Estring.h"
#include "MemberRecord.h"

// The name alone (-t), or GNU tar's verbose line (-tv):
//
//   MODE USER/GROUP SIZE YYYY-MM-DD HH:MM NAME[ -> TARGET| link to TARGET]
//
// USER and GROUP are the stored names, else the numbers; the time is the
// process's local time. Like tar, the column of USER/GROUP and SIZE and the
// one of the time only ever widen, so that later lines align with the
// widest seen so far; one object formats one listing. Names and link
// targets go through EscapeName, as -v shows them.
class CMemberLineFormat
{
public:
    explicit CMemberLineFormat(bool verbose);

    // The line for record, with its line feed.
    Estring Line(const TMemberRecord& record);

    // Whether a listing shows the member at all: the headers that only
    // describe the members behind them (pax global headers, Solaris ACL
    // and extended headers) are no members to tar -t.
    static bool Listed(const TMemberRecord& record);

    // "-rw-r--r--": the member's kind, as tar names it, and its permissions.
    static Estring ModeString(const TMemberRecord& record);

private:
    Estring VerboseLine(const TMemberRecord& record);

    bool verbose;
    int ownerSizeWidth = 19;  // "USER/GROUP SIZE", as wide as the widest so far
    int timeWidth = 16;       // "YYYY-MM-DD HH:MM", or a wider time seen
};
