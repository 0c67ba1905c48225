// CHeldListing: the -v lines of a delete that may have to be read again.
#pragma once

#include <utility>
#include <vector>

#include "Estring.h"
#include "MemberNameMatcher.h"
#include "MemberObserver.h"

// A delete leaves out a member that a name matches in another case only
// until the name turns out to match some member exactly; then the archive
// is read again with exact matching for it (CMemberNameMatcher). The lines
// before the first such case-only match are the same in every pass: they
// are passed on at once and, in a later pass, not again. From that match
// on they are held until the pass is over, and passed on only when it was
// not read again, so that the user never sees a member listed as removed
// that stays.
class CHeldListing : public IMemberObserver
{
public:
    // Neither target nor matcher is owned; alreadyOut: the lines an earlier
    // pass of the same edit passed on.
    CHeldListing(IMemberObserver& target, const CMemberNameMatcher& matcher, long long alreadyOut);
    ~CHeldListing() override;
    CHeldListing(const CHeldListing&) = delete;
    CHeldListing& operator=(const CHeldListing&) = delete;

    void MemberRemoved(const Estring& name) override;
    void MemberKept(const Estring& name) override;

    // The pass stands: the held lines go out.
    void Release();
    // The lines passed on so far by this pass and the earlier ones.
    long long LinesOut() const { return passedOn; }

private:
    void Line(bool removed, const Estring& name);

    IMemberObserver& target;
    const CMemberNameMatcher& matcher;
    long long skip;      // lines an earlier pass passed on, not yet met again
    long long passedOn;  // see LinesOut
    std::vector<std::pair<bool, Estring>> held;  // removed?, name
};
