// CIndexedEditPlan: the members an edit drops, from the index.
#include "IndexedEditPlan.h"

#include "DroppedMembers.h"
#include "EscapeName.h"
#include "ReserveLarge.h"

namespace {

Estring ToEstring(const std::string& text) { return Estring::FromBytes(text.data(), static_cast<int>(text.size())); }

}  // namespace

long long CIndexedEditPlan::KeptLength() const
{
    long long length = 0;
    for (const TRange& range : kept)
        length += range.to - range.from;
    return length;
}

// The member's extent leaves the last kept range: the range is cut where
// the member begins and a new one starts behind it.
void CIndexedEditPlan::Drop(const TIndexMember& member)
{
    TRange& last = kept.back();
    const long long end = last.to;
    last.to = member.headerOffset;
    if (last.to == last.from)
        kept.pop_back();
    kept.push_back({member.End(), end});
    removedCount++;
}

CIndexedEditPlan::EResult CIndexedEditPlan::Make(const CArchiveIndex& index, CMemberNameMatcher& matcher,
                                                 IMemberObserver* observer, bool stopAtEnd)
{
    zeroFrom = index.members.empty() ? 0 : index.members.back().End();
    kept.assign(1, TRange{0, stopAtEnd ? zeroFrom : index.tarLength});
    members.clear();
    ReserveLarge(members, index.members.size());  // grown member by member, it is copied a dozen times
    removedCount = 0;
    CDroppedMembers dropped;
    long long shift = 0;  // bytes dropped before the member at hand
    for (const TIndexMember& member : index.members) {
        const Estring name = ToEstring(member.name);
        if (!matcher.Drops(name)) {
            Estring target;
            if (member.typeFlag == '1' && dropped.Find(ToEstring(member.linkTarget), target)) {
                refusal = "zotar: cannot remove " + EscapeName(target) + ": " + EscapeName(name) +
                          ", which stays, is a hard link to it\n";
                return refused;
            }
            if (observer != nullptr)
                observer->MemberKept(name);
            members.push_back(member);
            members.back().headerOffset -= shift;
            continue;
        }
        if (matcher.CaseConflict())
            return caseConflict;
        dropped.Add(name);
        if (observer != nullptr)
            observer->MemberRemoved(name);
        Drop(member);
        shift += member.End() - member.headerOffset;
    }
    if (!kept.empty() && kept.back().from >= kept.back().to)
        kept.pop_back();
    return planned;
}
