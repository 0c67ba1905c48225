// CIndexMemberList: the members of the tar an indexed writer compresses.
#include "IndexMemberList.h"

namespace {

std::string ToBytes(const Estring& text)
{
    return std::string(text.str(), static_cast<size_t>(text.length()));
}

}  // namespace

void CIndexMemberList::MemberAt(const Estring& name, long long offset)
{
    TIndexMember member;
    member.name = ToBytes(name);
    member.headerOffset = offset;
    member.headerLength = 0;
    member.dataLength = 0;
    members.push_back(std::move(member));
}

void CIndexMemberList::MemberDataAt(long long offset, long long length, char typeFlag, const Estring& linkTarget)
{
    if (members.empty())
        return;
    TIndexMember& member = members.back();
    member.headerLength = offset - member.headerOffset;
    member.dataLength = length;
    member.typeFlag = typeFlag;
    member.linkTarget = ToBytes(linkTarget);
}
