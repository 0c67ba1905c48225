// CMemberListing: the -v listing, one line per member on standard output.
#pragma once

#include "MemberObserver.h"

// "- NAME" for each member left out and, when keptMark is given, that mark,
// a blank and the name for each member kept; names through EscapeName.
class CMemberListing : public IMemberObserver
{
public:
    explicit CMemberListing(const char* keptMark = nullptr);
    ~CMemberListing() override;

    void MemberRemoved(const Estring& name) override;
    void MemberKept(const Estring& name) override;

private:
    const char* keptMark;  // a literal; null: kept members are not listed
};
