// CIndexReader: the checks, in the order the layout is read.
#include "IndexReader.h"

#include <cstring>
#include <zlib.h>

#include "IndexBytes.h"
#include "IndexWriter.h"

namespace {

// A cursor over the index's records, between the header and the checksum.
class CFieldCursor
{
public:
    CFieldCursor(const unsigned char* data, size_t length) : p(data), left(length) {}

    bool Has(size_t n) const { return n <= left; }
    size_t Left() const { return left; }
    uint64_t Take(size_t n)
    {
        uint64_t value = indexbytes::Get(p, n);
        p += n;
        left -= n;
        return value;
    }
    const unsigned char* TakeBytes(size_t n)
    {
        const unsigned char* at = p;
        p += n;
        left -= n;
        return at;
    }

private:
    const unsigned char* p;
    size_t left;
};

// A stored offset or length: false when beyond what an index may state.
bool TakeValue(CFieldCursor& cursor, long long& value)
{
    uint64_t raw = cursor.Take(8);
    if (raw > static_cast<uint64_t>(CArchiveIndex::maxValue))
        return false;
    value = static_cast<long long>(raw);
    return true;
}

EIndexFault ReadPieces(CFieldCursor& cursor, uint32_t count, CArchiveIndex& index)
{
    index.pieces.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        TIndexPiece p;
        if (!TakeValue(cursor, p.compressedOffset) || !TakeValue(cursor, p.compressedLength) ||
            !TakeValue(cursor, p.tarOffset) || !TakeValue(cursor, p.tarLength))
            return EIndexFault::valueTooLarge;
        p.compressedCrc = static_cast<uint32_t>(cursor.Take(4));
        p.dataCrc = static_cast<uint32_t>(cursor.Take(4));
        index.pieces.push_back(p);
    }
    return EIndexFault::none;
}

EIndexFault ReadMembers(CFieldCursor& cursor, uint32_t count, CArchiveIndex& index)
{
    index.members.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        if (!cursor.Has(CIndexWriter::memberFixedBytes))
            return EIndexFault::truncated;
        TIndexMember m;
        if (!TakeValue(cursor, m.headerOffset) || !TakeValue(cursor, m.headerLength) ||
            !TakeValue(cursor, m.dataLength))
            return EIndexFault::valueTooLarge;
        uint64_t nameLength = cursor.Take(4);
        uint64_t linkLength = cursor.Take(4);
        m.typeFlag = static_cast<char>(cursor.Take(1));
        if (!cursor.Has(nameLength) || !cursor.Has(nameLength + linkLength))
            return EIndexFault::truncated;
        m.name.assign(reinterpret_cast<const char*>(cursor.TakeBytes(nameLength)), nameLength);
        m.linkTarget.assign(reinterpret_cast<const char*>(cursor.TakeBytes(linkLength)), linkLength);
        index.members.push_back(std::move(m));
    }
    return cursor.Left() == 0 ? EIndexFault::none : EIndexFault::trailingBytes;
}

// Pieces in file order inside the compressed length, tiling [0, tarLength).
// Every value is at most maxValue, so no sum below overflows.
EIndexFault CheckPieces(const CArchiveIndex& index)
{
    long long compressedEnd = 0;
    long long tarEnd = 0;
    for (const TIndexPiece& p : index.pieces) {
        if (p.compressedLength == 0 || p.tarLength == 0)
            return EIndexFault::pieceEmpty;
        if (p.compressedOffset < compressedEnd)
            return EIndexFault::pieceOrder;
        if (p.CompressedEnd() > index.compressedLength)
            return EIndexFault::pieceOutside;
        if (p.tarOffset != tarEnd || p.TarEnd() > index.tarLength)
            return EIndexFault::pieceTiling;
        compressedEnd = p.CompressedEnd();
        tarEnd = p.TarEnd();
    }
    return tarEnd == index.tarLength ? EIndexFault::none : EIndexFault::pieceTiling;
}

// Members in tar order, on whole blocks, each ending inside the tar.
EIndexFault CheckMembers(const CArchiveIndex& index)
{
    long long end = 0;
    for (const TIndexMember& m : index.members) {
        if (m.headerOffset % 512 != 0 || m.headerLength % 512 != 0 || m.headerLength == 0)
            return EIndexFault::memberAlignment;
        if (m.headerOffset < end)
            return EIndexFault::memberOrder;
        if (m.End() > index.tarLength)
            return EIndexFault::memberOutside;
        end = m.End();
    }
    return EIndexFault::none;
}

EIndexFault ReadChecked(const unsigned char* data, size_t length, TIndexReadResult& result)
{
    const size_t checksumBytes = CIndexWriter::checksumBytes;
    if (length < CIndexWriter::headerBytes + checksumBytes)
        return EIndexFault::tooShort;
    if (!CIndexReader::StartsIndex(data, length))
        return EIndexFault::badMagic;
    CFieldCursor header(data + sizeof CIndexWriter::magic, CIndexWriter::headerBytes - sizeof CIndexWriter::magic);
    if (header.Take(2) != CIndexWriter::version)
        return EIndexFault::badVersion;
    size_t body = length - checksumBytes;
    result.checksum = static_cast<uint32_t>(indexbytes::Get(data + body, checksumBytes));
    if (crc32_z(crc32(0L, Z_NULL, 0), data, body) != result.checksum)
        return EIndexFault::badChecksum;

    CArchiveIndex& index = result.index;
    uint64_t format = header.Take(1);
    uint64_t reserved = header.Take(1);
    if (format > static_cast<uint64_t>(EIndexFormat::bzip2) || reserved != 0)
        return EIndexFault::badFormat;
    index.format = static_cast<EIndexFormat>(format);
    uint32_t pieceCount = static_cast<uint32_t>(header.Take(4));
    uint32_t memberCount = static_cast<uint32_t>(header.Take(4));
    if (!TakeValue(header, index.compressedLength) || !TakeValue(header, index.tarLength))
        return EIndexFault::valueTooLarge;

    // The counts are believed only as far as the bytes present can hold
    // their records, so nothing below reserves more than length bytes' worth.
    CFieldCursor records(data + CIndexWriter::headerBytes, body - CIndexWriter::headerBytes);
    uint64_t pieceBytes = uint64_t{pieceCount} * CIndexWriter::pieceBytes;
    uint64_t memberBytes = uint64_t{memberCount} * CIndexWriter::memberFixedBytes;
    if (!records.Has(pieceBytes) || !records.Has(pieceBytes + memberBytes))
        return EIndexFault::countTooLarge;

    EIndexFault fault = ReadPieces(records, pieceCount, index);
    if (fault == EIndexFault::none)
        fault = ReadMembers(records, memberCount, index);
    if (fault == EIndexFault::none)
        fault = CheckPieces(index);
    if (fault == EIndexFault::none)
        fault = CheckMembers(index);
    return fault;
}

}  // namespace

TIndexReadResult CIndexReader::Read(const unsigned char* data, size_t length)
{
    TIndexReadResult result;
    result.fault = ReadChecked(data, length, result);
    if (!result.Ok())
        result.index = CArchiveIndex();
    return result;
}

bool CIndexReader::StartsIndex(const unsigned char* data, size_t length)
{
    return length >= sizeof CIndexWriter::magic && memcmp(data, CIndexWriter::magic, sizeof CIndexWriter::magic) == 0;
}
