// CMemberListing: prints what the removal filter did with each member.
#include "MemberListing.h"

#include <cstdio>

#include "EscapeName.h"

// The mark is stored as a pointer, so its text must outlive this object.
CMemberListing::CMemberListing(CStatusLine& statusLine, const char* mark) : line(statusLine), keptMark(mark) {}

void CMemberListing::PrintLine(const char* mark, const Estring& name)
{
    // Only the name is escaped; the mark and the closing newline go out as they are.
    line.Print(stdout, Estring(mark) + " " + EscapeName(name) + "\n");
}

CMemberListing::~CMemberListing() {}

void CMemberListing::MemberRemoved(const Estring& name)
{
    PrintLine("-", name);
}

void CMemberListing::MemberKept(const Estring& name)
{
    if (keptMark)
        PrintLine(keptMark, name);
}
