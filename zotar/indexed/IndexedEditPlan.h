// CIndexedEditPlan: which members of an indexed archive an edit leaves out,
// decided from the index alone.
#pragma once

#include <utility>
#include <vector>

#include "ArchiveIndex.h"
#include "Estring.h"
#include "IndexedCopy.h"
#include "MemberNameMatcher.h"
#include "MemberObserver.h"

// The removal filter decides member by member from the headers it reads;
// the plan decides the same from the index's members, in the same order,
// with the same matcher, the same hard-link rule and the same observer
// calls, so that names, case rules, wildcards, -v and the names not found
// come out as in a full pass. What it gives is the stretches of the old tar
// that stay (the kept ranges) and the kept members at their new offsets.
//
// The index lists the members before the tar's first end-of-archive
// marker; a header that describes the member behind it (a pax global
// header, a volume label) is no member of it and always stays, as it lies
// in a gap. An update keeps the tar up to the marker, which lies where the
// last member ends: whoever copies checks that the bytes there and behind
// are zero blocks, so that nothing past the marker (a second archive
// appended) goes unseen.
class CIndexedEditPlan
{
public:
    enum EResult
    {
        planned,       // Kept() and Members() hold the edit
        refused,       // a kept hard link to a member left out: Refusal() is the line for the user
        caseConflict,  // the matcher found a name in a case conflict; nothing is planned
    };

    using TRange = CIndexedCopy::TRange;

    // Goes through index's members with matcher (and observer, not owned;
    // null: none). stopAtEnd: an update, whose kept tar ends at the
    // end-of-archive marker.
    EResult Make(const CArchiveIndex& index, CMemberNameMatcher& matcher, IMemberObserver* observer, bool stopAtEnd);

    const std::vector<TRange>& Kept() const { return kept; }              // in tar order, not touching
    const std::vector<TIndexMember>& Members() const { return members; }  // kept, at new offsets
    std::vector<TIndexMember> TakeMembers() { return std::move(members); }  // Members(), which is left empty
    long long RemovedCount() const { return removedCount; }
    // Where the end-of-archive marker stands in the old tar: every byte
    // from there to the tar's end must be zero.
    long long ZeroFrom() const { return zeroFrom; }
    // Bytes of the old tar that stay: the new tar's length before anything
    // an update appends.
    long long KeptLength() const;
    const Estring& Refusal() const { return refusal; }

private:
    void Drop(const TIndexMember& member);

    std::vector<TRange> kept;
    std::vector<TIndexMember> members;
    long long removedCount = 0;
    long long zeroFrom = 0;
    Estring refusal;
};
