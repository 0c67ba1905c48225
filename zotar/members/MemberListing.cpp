// CMemberListing: prints what the removal filter did with each member.
#include "MemberListing.h"

#include <cstdio>

#include "EscapeName.h"

CMemberListing::CMemberListing(CStatusLine& statusLine, const char* mark, FILE* out)
    : line(statusLine), keptMark(mark), stream(out)
{
}

void CMemberListing::PrintLine(const char* mark, const Estring& name)
{
    // The mark becomes an Estring first, because two plain C strings cannot be joined with +.
    line.Print(stream, Estring(mark) + " " + EscapeName(name) + "\n");
}

CMemberListing::~CMemberListing() {}

void CMemberListing::MemberRemoved(const Estring& name)
{
    PrintLine("-", name);
}

void CMemberListing::MemberKept(const Estring& name)
{
    // The test also keeps a null mark from reaching PrintLine, which builds a string from it.
    if (keptMark)
        PrintLine(keptMark, name);
}
