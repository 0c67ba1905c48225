// CIndexMemberSource: the index's members turned into listing records.
#include "IndexMemberSource.h"

namespace {

Estring Text(const std::string& bytes) { return Estring::FromBytes(bytes.data(), static_cast<int>(bytes.size())); }

}  // namespace

// Starts from a fresh record, so no field of the member before it survives when Next assigns the
// result.
TMemberRecord CIndexMemberSource::Record(const TIndexMember& member)
{
    TMemberRecord record;
    record.name = Text(member.name);
    record.type = member.typeFlag;
    record.mode = member.mode;
    record.uid = member.uid;
    record.gid = member.gid;
    record.user = Text(member.user);
    record.group = Text(member.group);
    record.size = member.listedSize;
    record.mtime = member.mtime;
    record.devMajor = member.devMajor;
    record.devMinor = member.devMinor;
    record.linkTarget = Text(member.linkTarget);
    return record;
}

bool CIndexMemberSource::Next(TMemberRecord& record)
{
    // With two members, next goes 0, 1, 2 and the third call returns false, leaving record as it
    // was.
    if (next >= index.members.size())
        return false;
    record = Record(index.members[next++]);
    return true;
}

bool CIndexMemberSource::Restart()
{
    // Next only copies out of index, so resetting the position is enough to give the same members
    // again.
    next = 0;
    return true;
}
