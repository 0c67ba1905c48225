// CHeldListing: passes -v lines on, holding those that a second pass may change.
#include "HeldListing.h"

// Both counters start at alreadyOut: after 5 earlier lines, the first 5 are skipped and the sixth
// makes passedOn 6.
CHeldListing::CHeldListing(IMemberObserver& listing, const CMemberNameMatcher& nameMatcher, long long alreadyOut)
    : target(listing), matcher(nameMatcher), skip(alreadyOut), passedOn(alreadyOut)
{
}

CHeldListing::~CHeldListing() {}

void CHeldListing::MemberRemoved(const Estring& name) { Line(true, name); }

void CHeldListing::MemberKept(const Estring& name) { Line(false, name); }

void CHeldListing::Line(bool removed, const Estring& name)
{
    if (skip > 0) {
        skip--;
        return;
    }
    // Held lines are not counted until Release, so a pass given up before then leaves LinesOut at
    // the lines really passed on.
    if (matcher.CaseOnlyDropped()) {
        held.emplace_back(removed, name);
        return;
    }
    passedOn++;
    if (removed)
        target.MemberRemoved(name);
    else
        target.MemberKept(name);
}

void CHeldListing::Release()
{
    for (const auto& line : held) {
        if (line.first)
            target.MemberRemoved(line.second);
        else
            target.MemberKept(line.second);
    }
    passedOn += static_cast<long long>(held.size());
    // Emptied so that a second call neither repeats nor recounts these lines.
    held.clear();
}
