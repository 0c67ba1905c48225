// CIndexMemberList: the members of the tar an indexed writer compresses, as
// the tar layer reports them.
#pragma once

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "IndexMember.h"
#include "MemberIndexInterface.h"

// The tar layer reports each member when its first header block is about
// to be delivered, and where its data begin once its header blocks are
// known, so a writer that reads the list holds every member that begins
// before the bytes it has been given. Headers that describe the member
// behind them (a pax global header, a volume label) belong to no member:
// the index leaves a gap where they stand, which its rules allow.
//
// An indexed archive keeps its index outside the tar (in gzip members or
// zstd frames of its own), so the tar layer never meets an old one here:
// nothing behind the end-of-archive marker is taken.
class CIndexMemberList : public IMemberIndex
{
public:
    CIndexMemberList() {}
    ~CIndexMemberList() override {}
    CIndexMemberList(const CIndexMemberList&) = delete;
    CIndexMemberList& operator=(const CIndexMemberList&) = delete;

    // --- the tar side
    void MemberAt(const Estring& name, long long offset) override;
    void MemberDataAt(long long offset, long long length, const TMemberAttributes& attributes) override;
    void RecordAt(long long) override {}
    bool MayStartIndex(const void*, size_t) override { return false; }
    size_t MaxIndexBytes() const override { return 0; }
    bool TakeOldIndex(const std::vector<unsigned char>&, long long) override { return false; }

    // A member known already, whole, such as one an edit keeps from an old
    // index at its new offset; it goes behind those reported so far.
    void Add(const TIndexMember& member) { members.push_back(member); }
    // Members known already, whole, behind those reported so far.
    void Add(std::vector<TIndexMember>&& kept)
    {
        if (members.empty())
            members = std::move(kept);
        else
            members.insert(members.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    }

    // How the tar was written (see CArchiveIndex::traits).
    void SetTraits(unsigned char bits) { traits = bits; }
    unsigned char Traits() const { return traits; }

    // --- the compressor's side
    bool Due() const override { return false; }
    void Build(long long, std::vector<unsigned char>&) const override {}
    // The members reported so far, in tar order. One whose data have not
    // been reported yet has headerLength 0.
    const std::vector<TIndexMember>& Members() const { return members; }
    // The members, which the list then no longer holds.
    std::vector<TIndexMember> TakeMembers() { return std::move(members); }

private:
    std::vector<TIndexMember> members;
    unsigned char traits = 0;
};
