// Read filter that passes a tar stream through while leaving out named members.
#pragma once

#include "Estring.h"
#include "FnStringCollection.h"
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
// An input that ends inside a member is a damaged archive ("Unexpected end
// of archive"); an end at a header position, even after a partial block, is
// the plain end of the stream. A size that is negative or cannot be padded
// to whole blocks is "Invalid size in tar header"; extension data beyond
// maxExtensionBytes is "Extended header too large". A failure of the input
// is reported with the input's own error record.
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
        long long paxSize;   // pax "size"; 0: the header's size field is in force; -1: unusable

        TExtendedInfo() : paxSize(0) {}
    };

    // --- construction
    // Neither input nor names is owned; both must outlive the filter.
    CStreamFilterReadTarRemove(IStreamRead* input, FnStringCollection& names, bool stopAtEnd, bool matchParents);
    ~CStreamFilterReadTarRemove() override;

    // --- reading
    // Needs length >= blockSize. Each true delivers one whole block (header,
    // extension or end-of-archive block) or a run of member data that stays
    // inside the current member. False at the end of the archive (errNone),
    // at the first end-of-archive block when stopAtEnd is set (errNone), or
    // with the error record set.
    bool Read(void* buffer, int& length) override;
    // The input is read through a byte counter, so that every delivered
    // run can be reported with its input offset.
    void SetInput(IStreamRead* input) override;
    // Reports every delivered run to splice (not owned; null: none).
    void SetSpliceMap(ISpliceMap* map) { splice = map; }

    // True when the member called name is to be left out.
    bool CheckFile(const Estring& name);

    // --- header fields, public for the tests and the fuzz targets
    // A numeric header field: base-256 when the first byte's top bit is set,
    // else octal after leading blanks, up to the first non-octal byte.
    // -1 for a negative base-256 value or one that does not fit in 63 bits.
    static long long FromOctalStr(const char* field, int width);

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
        posData        // remaining bytes of a kept member's padded data
    };

    bool ReadNext(char* buffer, int& length);
    bool ReadData(char* buffer, int& length);
    bool ReadSparseBlock(char* buffer, int& length);
    bool ReadHeader(char* buffer, int& length);
    bool ReadHeaderBlock(char* buffer);
    bool ReadExtensionHeaders(char* buffer, TExtendedInfo& info);
    bool ReadExtensionData(char* buffer, long long size, char typeflag, TExtendedInfo& info);
    bool MemberSize(const char* header, const TExtendedInfo& info, long long& size);
    bool DropMember(char* buffer, bool sparseMap);
    void DeliverSavedBlock(char* buffer, int& length);
    void EnterMember(bool sparseMap);
    bool FailInsideMember();
    bool Fail(const char* message);

    bool stopAtEnd;
    bool matchParents;
    FnStringCollection* names;  // not owned
    long long remaining;        // bytes of the kept member's padded data still to deliver
    CSavedHeaderBlocks savedBlocks;
    EPosition position;
    bool endSeen;  // an end-of-archive block has gone by
    CStreamReadFilterCount counter;  // between input and this filter
    ISpliceMap* splice = nullptr;    // not owned
    long long delivered = 0;         // bytes delivered so far
    long long deliveredFrom = -1;    // input offset of a saved block being delivered
};
