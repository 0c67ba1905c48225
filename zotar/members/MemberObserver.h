// IMemberObserver: told what the member-removal filter does with each member.
#pragma once

#include "Estring.h"

// Called as the filter decides, in archive order, with the member's full
// name (a long name or pax path when it has one), exactly as the archive
// spells it.
class IMemberObserver
{
public:
    virtual ~IMemberObserver() {}
    virtual void MemberRemoved(const Estring& name) = 0;
    virtual void MemberKept(const Estring& name) = 0;
};
