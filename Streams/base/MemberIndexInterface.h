// IMemberIndex: what an edit's tar layer tells a compressor that keeps an
// index of the tar's members behind the data (pixz does so in xz).
#pragma once

#include <cstddef>
#include <vector>

#include "Estring.h"
#include "MemberAttributes.h"

// Some writers store, after a tar's end-of-archive marker, an index of its
// members (each name with the offset of its first header), so that a reader
// can list and extract members without decoding the whole archive. After an
// edit such an index is stale: it names members that are gone and offsets
// that moved. The tar layer therefore hands the old one over instead of
// passing it on as data after the archive, and reports every member of the
// new data; the compressor, at its close, writes the index anew in the
// form its format wants. Data after the marker that is no such index
// passes as before.
//
// All calls come from the thread that runs the edit's copy loop: the tar
// side while it reads, the compressor's side at the compressor's close.
class IMemberIndex
{
public:
    virtual ~IMemberIndex() {}

    // --- the tar side
    // A member of the new data: name as the archive spells it, offset of its
    // first header block (the first extension header, when it has some).
    virtual void MemberAt(const Estring& name, long long offset) = 0;
    // The data of the member MemberAt reported last begin at offset (its
    // header blocks end there, an old GNU sparse map included) and hold
    // length bytes without their padding; attributes are what its headers
    // say of it. An index that keeps only names and offsets has no use for
    // it.
    virtual void MemberDataAt(long long offset, long long length, const TMemberAttributes& attributes)
    {
        (void)offset, (void)length, (void)attributes;
    }
    // A header that readers take as part of the member behind it (a pax
    // global header, a volume label) starts at offset.
    virtual void RecordAt(long long offset) = 0;
    // True when data behind the end-of-archive marker that begin with these
    // length bytes may be an index of this kind; the caller then gathers
    // them up to the end of the data (at most MaxIndexBytes()).
    virtual bool MayStartIndex(const void* data, size_t length) = 0;
    // The most bytes an index may take; longer data is data.
    virtual size_t MaxIndexBytes() const = 0;
    // The whole rest of the old data, beginning at old offset offset: true
    // when it is an index that checks out, which is then to be written anew
    // and must not reach the new data; false when it is data.
    virtual bool TakeOldIndex(const std::vector<unsigned char>& data, long long offset) = 0;

    // --- the compressor's side
    // True when an old index was taken, so that a new one is due.
    virtual bool Due() const = 0;
    // The new index for members reported so far, in new data that end at
    // dataEnd (where the index begins).
    virtual void Build(long long dataEnd, std::vector<unsigned char>& bytes) const = 0;
};
