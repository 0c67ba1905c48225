// CPixzFileIndex: pixz's index of a tar's members, read and written.
#pragma once

#include <string>
#include <vector>

#include "MemberIndexInterface.h"

// pixz compresses a tar into one xz stream and adds, as the stream's last
// block, a file index: the 8-byte magic, then per member its name, a NUL
// and the uncompressed offset of its first header (64 bits, little
// endian), then an empty name whose offset is where the index itself
// begins, the length of the data it describes. pixz finds it as the last
// block of the file, takes it when the magic is there, and extracts a
// member by decoding only the blocks that hold the bytes from its offset to
// the next one. Names are the paths its tar reader gives: members whose
// file name starts with "._" (resource forks) and headers that only
// describe the next member get no entry of their own; the next entry takes
// their offset. pixz needs no block to start at a member, only the index
// block to be the stream's last and the stream to be the file's only one.
//
// An old index is believed only when all of it checks: the magic, whole
// entries with ascending offsets below the index's own position, and the
// closing entry naming that position exactly, with nothing behind it.
class CPixzFileIndex : public IMemberIndex
{
public:
    // The most bytes an old index may take: a name and an offset per
    // member, a few hundred thousand members.
    static constexpr size_t maxIndexBytes = 256u << 20;

    CPixzFileIndex() {}
    ~CPixzFileIndex() override {}
    CPixzFileIndex(const CPixzFileIndex&) = delete;
    CPixzFileIndex& operator=(const CPixzFileIndex&) = delete;

    void MemberAt(const Estring& name, long long offset) override;
    void RecordAt(long long offset) override;
    bool MayStartIndex(const void* data, size_t length) override;
    size_t MaxIndexBytes() const override { return maxIndexBytes; }
    bool TakeOldIndex(const std::vector<unsigned char>& data, long long offset) override;
    bool Due() const override { return due; }
    void Build(long long dataEnd, std::vector<unsigned char>& bytes) const override;

    // True when data, standing at offset in the data it follows, is a
    // whole pixz file index that checks.
    static bool IsIndex(const std::vector<unsigned char>& data, long long offset);

private:
    struct TEntry
    {
        std::string name;
        long long offset;
    };

    std::vector<TEntry> entries;
    long long pendingStart = -1;  // offset of records that belong to the next entry
    bool due = false;
};
