// CMemberListing: prints what the removal filter did with each member.
#include "MemberListing.h"

#include <cstdio>

#include "EscapeName.h"

namespace {

void PrintLine(const char* mark, const Estring& name)
{
    fputs(mark, stdout);
    fputc(' ', stdout);
    fputs(EscapeName(name).str(), stdout);
    fputc('\n', stdout);
}

}  // namespace

CMemberListing::CMemberListing(const char* mark) : keptMark(mark) {}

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
