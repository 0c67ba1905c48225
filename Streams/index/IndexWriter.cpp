// CIndexWriter: the fields of an archive index, in order.
#include "IndexWriter.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <zlib.h>

#include "IndexBytes.h"
#include "LibdeflateOwners.h"
#include "ReserveLarge.h"

using indexbytes::Put;

namespace {

void PutValue(std::vector<unsigned char>& out, long long value) { Put(out, static_cast<uint64_t>(value), 8); }

void PutPieces(const std::vector<TIndexPiece>& pieces, std::vector<unsigned char>& out)
{
    for (const TIndexPiece& p : pieces) {
        PutValue(out, p.compressedOffset);
        PutValue(out, p.compressedLength);
        PutValue(out, p.tarOffset);
        PutValue(out, p.tarLength);
        Put(out, p.compressedCrc, 4);
        Put(out, p.dataCrc, 4);
    }
}

// One column: field(i) of every member i, in bytes bytes each.
template <class Field>
void PutColumn(size_t count, size_t bytes, Field field, std::vector<unsigned char>& out)
{
    size_t at = out.size();
    out.resize(at + count * bytes);
    for (size_t i = 0; i < count; i++, at += bytes)
        indexbytes::PutAt(&out[at], field(i), bytes);
}

uint64_t U(long long value) { return static_cast<uint64_t>(value); }

// The members column by column, in the order of CIndexWriter::memberColumns:
// like fields side by side, and offsets and times as differences from the
// member before (the first from zeros and an empty name), which are mostly
// zero or small, deflate to about half of what whole records do.
void PutMembers(const std::vector<TIndexMember>& members, std::vector<unsigned char>& out)
{
    const size_t count = members.size();
    const TIndexMember none;
    auto before = [&](size_t i) -> const TIndexMember& { return i > 0 ? members[i - 1] : none; };
    std::vector<unsigned char> shared(count);
    for (size_t i = 0; i < count; i++)
        shared[i] = static_cast<unsigned char>(CIndexWriter::SharedBytes(before(i).name, members[i].name));

    PutColumn(count, 8, [&](size_t i) { return U(members[i].headerOffset) - U(before(i).End()); }, out);
    PutColumn(count, 8, [&](size_t i) { return U(members[i].headerLength); }, out);
    PutColumn(count, 8, [&](size_t i) { return U(members[i].dataLength); }, out);
    PutColumn(count, 8, [&](size_t i) { return U(members[i].listedSize) - U(members[i].dataLength); }, out);
    PutColumn(count, 8, [&](size_t i) { return U(members[i].mtime) - U(before(i).mtime); }, out);
    for (long long TIndexMember::*field : {&TIndexMember::uid, &TIndexMember::gid, &TIndexMember::devMajor,
                                           &TIndexMember::devMinor})
        PutColumn(count, 8, [&](size_t i) { return U(members[i].*field); }, out);
    PutColumn(count, 2, [&](size_t i) { return uint64_t{members[i].mode}; }, out);
    PutColumn(count, 1, [&](size_t i) { return uint64_t{static_cast<unsigned char>(members[i].typeFlag)}; }, out);
    PutColumn(count, 1, [&](size_t i) { return uint64_t{shared[i]}; }, out);
    PutColumn(count, 4, [&](size_t i) { return members[i].name.size() - shared[i]; }, out);
    for (std::string TIndexMember::*text : {&TIndexMember::linkTarget, &TIndexMember::user, &TIndexMember::group})
        PutColumn(count, 4, [&](size_t i) { return uint64_t{(members[i].*text).size()}; }, out);
    for (size_t i = 0; i < count; i++)
        out.insert(out.end(), members[i].name.begin() + shared[i], members[i].name.end());
    for (std::string TIndexMember::*text : {&TIndexMember::linkTarget, &TIndexMember::user, &TIndexMember::group})
        for (const TIndexMember& m : members)
            out.insert(out.end(), (m.*text).begin(), (m.*text).end());
}

// records raw-deflated into out; false when libdeflate failed. Every edit
// of an indexed archive writes its index afresh. On the records of the 1 GB
// bench tar (8.2 MB, 74,000 members) libdeflate's level 6 took 29 ms and
// 455 KB where zlib's fastest level took 33 ms and 570 KB; its levels 1-4
// saved up to 11 ms more for an index up to 12% larger, and the index is
// all that an indexed archive costs over a plain one.
bool Deflate(const std::vector<unsigned char>& records, std::vector<unsigned char>& out)
{
    TLibdeflateCompressor compressor(libdeflate_alloc_compressor(6));
    if (!compressor)
        return false;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), records.size());
    return ProduceIntoRoom(bound, out, [&](unsigned char* room, size_t size, size_t& produced) {
        produced = libdeflate_deflate_compress(compressor.get(), records.data(), records.size(), room, size);
        return produced > 0;
    });
}

}  // namespace

size_t CIndexWriter::SharedBytes(const std::string& before, const std::string& name)
{
    const size_t most = std::min({before.size(), name.size(), maxShared});
    size_t shared = 0;
    while (shared < most && before[shared] == name[shared])
        shared++;
    return shared;
}

size_t CIndexWriter::RecordsSize(const CArchiveIndex& index)
{
    size_t size = index.pieces.size() * pieceBytes;
    const std::string* before = nullptr;
    for (const TIndexMember& m : index.members) {
        size += memberFixedBytes + m.name.size() + m.linkTarget.size() + m.user.size() + m.group.size();
        size -= before != nullptr ? SharedBytes(*before, m.name) : 0;
        before = &m.name;
    }
    return size;
}

void CIndexWriter::Write(const CArchiveIndex& index, std::vector<unsigned char>& out, EIndexCoding coding)
{
    std::vector<unsigned char> records;
    ReserveLarge(records, RecordsSize(index));
    PutPieces(index.pieces, records);
    PutMembers(index.members, records);
    assert(records.size() == RecordsSize(index));
    std::vector<unsigned char> deflated;
    if (coding == EIndexCoding::deflate &&
        (!Deflate(records, deflated) || deflated.size() >= records.size() ||
         records.size() > maxExpansion * deflated.size()))
        coding = EIndexCoding::stored;
    const std::vector<unsigned char>& coded = coding == EIndexCoding::deflate ? deflated : records;

    size_t start = out.size();
    out.reserve(start + headerBytes + coded.size() + checksumBytes);
    out.insert(out.end(), magic, magic + sizeof magic);
    Put(out, version, 2);
    Put(out, static_cast<unsigned char>(index.format), 1);
    Put(out, index.traits, 1);
    Put(out, index.pieces.size(), 4);
    Put(out, index.members.size(), 4);
    PutValue(out, index.compressedLength);
    PutValue(out, index.tarLength);
    Put(out, static_cast<unsigned char>(coding), 1);
    Put(out, 0, 3);
    Put(out, records.size(), 8);
    assert(out.size() - start == headerBytes);
    out.insert(out.end(), coded.begin(), coded.end());
    Put(out, 0, checksumBytes);
    Seal(out.data() + start, out.size() - start);
}

void CIndexWriter::Seal(unsigned char* data, size_t length)
{
    assert(length >= checksumBytes);
    size_t body = length - checksumBytes;
    uLong crc = crc32_z(crc32(0L, Z_NULL, 0), data, body);
    indexbytes::PutAt(data + body, crc, checksumBytes);
}
