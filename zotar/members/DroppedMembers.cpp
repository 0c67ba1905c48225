// CDroppedMembers: a hashed set of the full names of left-out members.
#include "DroppedMembers.h"

#include "MemberNameMatcher.h"

namespace {

// The result is a view into name's own bytes, so it must not outlive them.
std::string_view ComparedPart(std::string_view name)
{
    int start, length;
    CMemberNameMatcher::MatchedPart(name.data(), static_cast<int>(name.size()), start, length);
    return name.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}

}  // namespace

// Must hash the same part that TPartEqual compares: "/a/b" and "a/b/" both hash as "a/b".
// Otherwise equal names could get different hashes and Find would miss them.
size_t CDroppedMembers::TPartHash::operator()(std::string_view name) const
{
    return std::hash<std::string_view>()(ComparedPart(name));
}

bool CDroppedMembers::TPartEqual::operator()(std::string_view a, std::string_view b) const
{
    return ComparedPart(a) == ComparedPart(b);
}

CDroppedMembers::CDroppedMembers() {}

CDroppedMembers::~CDroppedMembers() {}

void CDroppedMembers::Add(const Estring& memberName)
{
    // A name equal to a stored one is not added: after "a/b", adding "/a/b" leaves "a/b" in the
    // set.
    names.emplace(memberName.str(), static_cast<size_t>(memberName.length()));
}

bool CDroppedMembers::Find(const Estring& name, Estring& memberName) const
{
    auto at = names.find(std::string_view(name.str(), static_cast<size_t>(name.length())));
    if (at == names.end())
        return false;
    // Gives the spelling that was stored, not the one asked for.
    memberName = Estring::FromBytes(at->data(), static_cast<int>(at->size()));
    return true;
}
