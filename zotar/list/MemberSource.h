// IMemberSource: the members of an archive, one record at a time, for a listing.
#pragma once

#include "MemberRecord.h"

// Where a listing takes its members from: a pass over the archive's
// stream, or anything else that knows them in archive order. A source
// prints its own failures.
class IMemberSource
{
public:
    virtual ~IMemberSource() {}
    // True with record set to the next member, in archive order; false
    // once there is none (see Complete).
    virtual bool Next(TMemberRecord& record) = 0;
    // After Next said false: true when the members ended as a whole archive
    // ends; false when the source failed first, the reason printed now (on
    // the first call), after whatever the listing wrote before it.
    virtual bool Complete() = 0;
    // Whether the source can be read again from its first member.
    virtual bool Restartable() const = 0;
    // Back before the first member, for a listing that must be read again
    // (only when Restartable); false with the reason printed.
    virtual bool Restart() = 0;
};
