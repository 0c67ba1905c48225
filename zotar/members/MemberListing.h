// CMemberListing: the -v listing, one line per member on standard output.
#pragma once

#include <cstdio>

#include "MemberObserver.h"
#include "StatusLine.h"

// "- NAME" for each member left out and, when keptMark is given, that mark,
// a blank and the name for each member kept; names through EscapeName.
class CMemberListing : public IMemberObserver
{
public:
    // Lines go to stream (standard output unless given) through line, out
    // of the progress line's way.
    explicit CMemberListing(CStatusLine& line, const char* keptMark = nullptr, FILE* stream = stdout);
    ~CMemberListing() override;

    void MemberRemoved(const Estring& name) override;
    void MemberKept(const Estring& name) override;

private:
    void PrintLine(const char* mark, const Estring& name);

    CStatusLine& line;
    const char* keptMark;  // a literal; null: kept members are not listed
    FILE* stream;
};
