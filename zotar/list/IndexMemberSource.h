// CIndexMemberSource: an archive's members as its index lists them.
#pragma once

#include <cstddef>
#include <utility>

#include "ArchiveIndex.h"
#include "MemberSource.h"

// The members of an indexed archive without reading its data: the index,
// read and checked by CArchiveIndexFile, holds every field a listing shows.
// Nothing is decoded, so nothing can fail and the members can be read
// again at no cost.
class CIndexMemberSource : public IMemberSource
{
public:
    explicit CIndexMemberSource(CArchiveIndex index) : index(std::move(index)) {}
    ~CIndexMemberSource() override {}
    CIndexMemberSource(const CIndexMemberSource&) = delete;
    CIndexMemberSource& operator=(const CIndexMemberSource&) = delete;

    // --- IMemberSource
    bool Next(TMemberRecord& record) override;
    bool Complete() override { return true; }
    bool Restartable() const override { return true; }
    bool Restart() override;

    // The record a listing shows of member.
    static TMemberRecord Record(const TIndexMember& member);

private:
    CArchiveIndex index;
    size_t next = 0;  // the member Next gives next
};
