// CIndexMemberList: the members of the tar an indexed writer compresses.
#include "IndexMemberList.h"

namespace {

// The length is passed explicitly, so a zero byte inside the text does not cut the copy short.
std::string ToBytes(const Estring& text)
{
    return std::string(text.str(), static_cast<size_t>(text.length()));
}

}  // namespace

// Opens an entry with both lengths 0; MemberDataAt completes it. Left so, CheckMembers would
// refuse it as memberAlignment.
void CIndexMemberList::MemberAt(const Estring& name, long long offset)
{
    TIndexMember member;
    member.name = ToBytes(name);
    member.headerOffset = offset;
    member.headerLength = 0;
    member.dataLength = 0;
    members.push_back(std::move(member));
}

// Fills the last entry only, so it must be called before the next MemberAt.
void CIndexMemberList::MemberDataAt(long long offset, long long length, const TMemberAttributes& attributes)
{
    if (members.empty())
        return;
    TIndexMember& member = members.back();
    // Extension headers are counted too: a member at 1024 with data at 2560 gets 1536, three
    // blocks.
    member.headerLength = offset - member.headerOffset;
    member.dataLength = length;
    member.typeFlag = attributes.typeFlag;
    member.linkTarget = ToBytes(attributes.linkTarget);
    member.mode = attributes.mode;
    member.uid = attributes.uid;
    member.gid = attributes.gid;
    member.user = ToBytes(attributes.user);
    member.group = ToBytes(attributes.group);
    member.listedSize = attributes.size;
    member.mtime = attributes.mtime;
    member.devMajor = attributes.devMajor;
    member.devMinor = attributes.devMinor;
}
