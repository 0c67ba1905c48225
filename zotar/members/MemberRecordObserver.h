// IMemberRecordObserver: told what each member's headers say, as the tar filter reads them.
#pragma once

#include "MemberRecord.h"

// Called once per member, in archive order, when its headers have been read
// and before any of its data: for every member, kept or left out, and for
// the headers that describe the members after them ('g', 'V').
class IMemberRecordObserver
{
public:
    virtual ~IMemberRecordObserver() {}
    virtual void MemberRead(const TMemberRecord& record) = 0;
};
