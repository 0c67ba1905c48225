// Read filter that passes a tar stream through while leaving out named members.
#pragma once

#include <memory>
#include <vector>

#include "DroppedMembers.h"
#include "Estring.h"
#include "FnStringCollection.h"
#include "MemberIndexInterface.h"
#include "MemberNameMatcher.h"
#include "MemberObserver.h"
#include "MemberRecordObserver.h"
#include "ObjectList.h"
#include "SpliceMapInterface.h"
#include "StreamReadFilterBase.h"
#include "StreamReadFilterCount.h"

// A member is its extension headers ('L', 'K', 'x', each with the data
// blocks its size announces), its ordinary header, for an old GNU sparse
// header the sparse-extension blocks that follow it, and its data padded to
// whole blocks. A kept member is delivered byte for byte; a dropped one
// leaves nothing in the output. Only members with extension headers are
// copied to the heap (their blocks up to and including the header); data go
// straight from the input into the caller's buffer, and dropped data are
// skipped with the input's Skip.
//
// Every header's checksum is verified. An input that ends inside a member
// is a damaged archive ("Unexpected end of archive"); an end at a header
// position is the plain end of the stream. A header whose checksum fails
// is "Invalid tar header checksum". A size that is negative or cannot be
// padded to whole blocks is "Invalid size in tar header"; extension data
// beyond maxExtensionBytes is "Extended header too large". A failure of the
// input is reported with the input's own error record.
//
// Behind an end-of-archive block, a block that is no valid header (or a
// last partial block) ends the archive: what is left of the input, that
// block included, passes through unchanged, as data that no reader looks at.
// With a member index attached (see IMemberIndex), the members before the
// first end-of-archive block are reported to it with their new offsets, and
// data behind the archive that may be an old index of that kind are read to
// their end first: an index it takes is left out, anything else passes.
//
// A kept hard link to a member that was left out would leave the archive
// with a link no reader can restore; the filter then stops with an errStream
// record whose message is the complete line for the user ("zotar: cannot
// remove ...\n"), and EditRefused() tells it from a damaged archive.
class CStreamFilterReadTarRemove : public CStreamReadFilterBase
{
public:
    enum { blockSize = 512 };
    // Most extension data (headers included) one member may bring; it is
    // held in memory until the member's header has been read.
    static constexpr long long maxExtensionBytes = 16LL * 1024 * 1024;

    // One heap copy of a tar block.
    struct THeaderBlock
    {
        char data[blockSize];
        long long offset;  // where the block stood in the input
    };

    // Blocks read ahead and not yet delivered, first in first out.
    class CSavedHeaderBlocks : public TObjectStore<THeaderBlock>
    {
    public:
        ~CSavedHeaderBlocks() override {}
        // Appends a heap copy of the blockSize bytes at block, read from
        // input offset offset.
        void AddBlock(const void* block, long long offset);
    };

    // What the extension headers of one member say about it; fields that no
    // record mentions keep their value, so the last header read wins.
    struct TExtendedInfo
    {
        Estring name;        // 'L' data or pax "path"
        Estring sparseName;  // pax "GNU.sparse.name"; wins over name
        Estring linkName;    // 'K' data or pax "linkpath"
        long long paxSize;   // pax "size", when hasPaxSize; -1: unusable
        bool hasPaxSize;     // a pax "size" overrides the header's size field
        bool xattrs = false;   // SCHILY.xattr.* or LIBARCHIVE.xattr.* records
        bool acls = false;     // SCHILY.acl.* records
        bool selinux = false;  // RHT.security.selinux (GNU tar --selinux)
        bool paxHeader = false;  // an 'x' header came before the member
        // pax "uid", "gid", "mtime" (whole seconds), "uname", "gname" and
        // the whole size of a sparse file; each used when its flag is set.
        long long uid = 0, gid = 0, mtime = 0, realSize = 0;
        bool hasUid = false, hasGid = false, hasMtime = false, hasRealSize = false;
        Estring user, group;
        bool hasUser = false, hasGroup = false;

        TExtendedInfo() : paxSize(0), hasPaxSize(false) {}
    };

    // What the headers read so far say about how the archive was written,
    // so that the members an update appends can be packed the same way.
    struct TArchiveTraits
    {
        bool pax = false;      // pax extended headers ('x' or 'g')
        bool xattrs = false;   // extended attributes were stored
        bool acls = false;     // POSIX ACLs were stored
        bool selinux = false;  // SELinux contexts were stored
        // A header a listing shows that is no member an index of the
        // members holds: a volume label, or one behind an end-of-archive
        // block.
        bool unlisted = false;
    };

    // --- construction
    // Drops the members that names match in any case. Neither input nor
    // names is owned; both must outlive the filter.
    CStreamFilterReadTarRemove(IStreamRead* input, FnStringCollection& names, bool stopAtEnd, bool matchParents);
    // Drops the members that matcher drops; neither is owned.
    CStreamFilterReadTarRemove(IStreamRead* input, CMemberNameMatcher& matcher, bool stopAtEnd);
    ~CStreamFilterReadTarRemove() override;

    // Tells observer (not owned; null for none) of every member from now on.
    void SetObserver(IMemberObserver* observer);
    // Tells observer (not owned; null for none) what the headers of every
    // member say, from now on.
    void SetRecordObserver(IMemberRecordObserver* observer) { recordObserver = observer; }

    // --- reading
    // Needs length >= blockSize. Each true delivers one whole block (header,
    // extension or end-of-archive block), a run of member data that stays
    // inside the current member, or a run of the data after the archive's
    // end. False at the end of the archive (errNone), at the first
    // end-of-archive block when stopAtEnd is set (errNone), or with the
    // error record set.
    bool Read(void* buffer, int& length) override;
    // The input is read through a byte counter, so that every delivered
    // run can be reported with its input offset.
    void SetInput(IStreamRead* input) override;
    // Reports every delivered run to splice (not owned; null: none).
    void SetSpliceMap(ISpliceMap* map) { splice = map; }
    // Reports members and an old index to index (not owned; null: none);
    // base is the new offset of this filter's first delivered byte.
    void SetMemberIndex(IMemberIndex* index, long long base);
    // After a stop at the end-of-archive block: reads on past the end
    // blocks, and when the data there may be an old member index, to the
    // end of the input, offering it to the member index. Other data stay
    // unread. False with the error record set when the input failed.
    bool ReadOldIndex();

    // True when the member called name is to be left out.
    bool CheckFile(const Estring& name);

    // --- what the pass has seen
    bool EndSeen() const { return endSeen; }          // an end-of-archive block has gone by
    bool EditRefused() const { return editRefused; }  // stopped at a kept hard link to a dropped member
    // Stopped because a name matched a member exactly after it took another
    // in a different case (see CMemberNameMatcher::CaseConflict).
    bool CaseConflict() const { return caseConflict; }
    long long RemovedCount() const { return removedCount; }  // members left out
    const TArchiveTraits& Traits() const { return traits; }
    long long Delivered() const { return delivered; }  // bytes delivered so far

    // --- header fields, public for the tests and the fuzz targets
    // A numeric header field: base-256 when the first byte's top bit is set,
    // else octal after leading blanks, up to the first non-octal byte.
    // -1 for a negative base-256 value or one that does not fit in 63 bits.
    static long long FromOctalStr(const char* field, int width);

    // True when the checksum field of the header block matches its bytes.
    static bool ChecksumMatches(const char* header);

    // Applies the pax records in text (the data of an 'x' header, up to its
    // first NUL) to info. Keys are compared without regard to case; records
    // whose length text does not fit the record are ignored.
    static void ReadPaxRecords(const Estring& text, TExtendedInfo& info);

private:
    // Where the next byte of the input stands once savedBlocks is empty.
    enum EPosition
    {
        posHeader,     // a header or an end-of-archive block
        posSparseMap,  // a sparse-extension block of a kept old GNU sparse member
        posData,       // remaining bytes of a kept member's padded data
        posTrailing,   // after the archive's end: passed on as it comes
        posHeld        // after the archive's end: read ahead into held, passed on from there
    };

    bool ReadNext(char* buffer, int& length);
    bool ReadData(char* buffer, int& length);
    bool ReadSparseBlock(char* buffer, int& length);
    bool ReadTrailing(char* buffer, int& length);
    bool ReadHeader(char* buffer, int& length);
    bool ReadHeaderBlock(char* buffer, int& got);
    bool ReadExtensionHeaders(char* buffer, TExtendedInfo& info);
    bool ReadExtensionData(char* buffer, long long size, char typeflag, TExtendedInfo& info);
    bool AcceptHeader(char* buffer);
    void NoteTraits(char typeflag, const TExtendedInfo& info);
    bool MemberSize(const char* header, const TExtendedInfo& info, long long& size);
    bool KeepMember(char* buffer, const TExtendedInfo& info, const Estring& name, bool sparseMap, int& length);
    bool DropMember(char* buffer, const Estring& name, bool sparseMap);
    bool DeliverTrailing(char* buffer, int& length);
    bool MayHoldIndex(const char* data, int length);
    bool HoldTrailing(const char* first, int length, long long from);
    bool HoldsArchiveIndex(long long from) const;
    // The largest archive index behind the marker that is taken as one (an
    // archive of some eight million members); a larger one stays data.
    static constexpr size_t maxArchiveIndexBytes = size_t{64} << 20;
    bool ReadHeld(char* buffer, int& length);
    void ReportMember(const char* header, const TExtendedInfo& info, const Estring& name, bool sparseMap);
    void ReportMemberData(long long offset);
    void DeliverSavedBlock(char* buffer, int& length);
    void EnterMember(bool sparseMap);
    bool FailInsideMember();
    bool Fail(const char* message);

    std::unique_ptr<CMemberNameMatcher> ownMatcher;  // when built from a name set
    CMemberNameMatcher* matcher;                     // ownMatcher or the caller's
    IMemberObserver* observer = nullptr;             // not owned
    IMemberRecordObserver* recordObserver = nullptr; // not owned
    CDroppedMembers dropped;
    bool stopAtEnd;
    long long remaining = 0;  // bytes of the kept member's padded data still to deliver
    CSavedHeaderBlocks savedBlocks;
    EPosition position = posHeader;
    bool endSeen = false;      // an end-of-archive block has gone by
    bool editRefused = false;  // see EditRefused()
    bool caseConflict = false; // see CaseConflict()
    long long removedCount = 0;
    TArchiveTraits traits;
    CStreamReadFilterCount counter;  // between input and this filter
    ISpliceMap* splice = nullptr;    // not owned
    long long delivered = 0;         // bytes delivered so far
    long long deliveredFrom = -1;    // input offset of a saved block being delivered
    IMemberIndex* memberIndex = nullptr;  // not owned
    long long indexBase = 0;              // new offset of the first delivered byte
    // The kept member whose data the member index has yet to be told of:
    // the size of its data and what its headers say, until its header
    // blocks are out.
    struct TPendingData
    {
        long long size = -1;  // -1: none pending
        TMemberAttributes attributes;
    } pendingData;
    std::vector<unsigned char> held;      // data behind the archive read ahead (posHeld)
    size_t heldDone = 0;                  // bytes of held delivered
    long long heldFrom = 0;               // input offset of held's first byte
};
