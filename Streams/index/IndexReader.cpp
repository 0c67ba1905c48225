// CIndexReader: the checks, in the order the layout is read.
#include "IndexReader.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

#include "IndexBytes.h"
#include "IndexWriter.h"
#include "LibdeflateOwners.h"
#include "ReserveLarge.h"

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

enum EMemberColumn : size_t {
    gapColumn, headerLengthColumn, dataLengthColumn, listedSizeColumn, mtimeColumn, uidColumn, gidColumn,
    devMajorColumn, devMinorColumn, modeColumn, typeColumn, sharedColumn, nameColumn, linkColumn, userColumn,
    groupColumn, columnCount
};
static_assert(columnCount == std::size(CIndexWriter::memberColumns));

// The members' columns, laid side by side at data: the value of one
// member in one column.
class CMemberColumns
{
public:
    CMemberColumns(const unsigned char* data, size_t count)
    {
        for (size_t k = 0; k < columnCount; k++) {
            start[k] = data;
            data += CIndexWriter::memberColumns[k] * count;
        }
    }

    uint64_t Get(EMemberColumn column, size_t member) const
    {
        const size_t width = CIndexWriter::memberColumns[column];
        return indexbytes::Get(start[column] + member * width, width);
    }

private:
    const unsigned char* start[columnCount];
};

// An offset or length coded as it is or as a difference: false when the
// value is beyond what an index may state.
bool Fits(uint64_t raw, long long& value)
{
    if (raw > static_cast<uint64_t>(CArchiveIndex::maxValue))
        return false;
    value = static_cast<long long>(raw);
    return true;
}

// A field coded as a difference from another, modulo 2^64 both ways.
long long Plus(long long base, uint64_t difference) { return static_cast<long long>(static_cast<uint64_t>(base) + difference); }

// The fixed fields of member i, coded against the member before.
EIndexFault ReadFields(const CMemberColumns& columns, size_t i, const TIndexMember& before, TIndexMember& m)
{
    if (!Fits(static_cast<uint64_t>(before.End()) + columns.Get(gapColumn, i), m.headerOffset) ||
        !Fits(columns.Get(headerLengthColumn, i), m.headerLength) ||
        !Fits(columns.Get(dataLengthColumn, i), m.dataLength))
        return EIndexFault::valueTooLarge;
    m.listedSize = Plus(m.dataLength, columns.Get(listedSizeColumn, i));
    m.mtime = Plus(before.mtime, columns.Get(mtimeColumn, i));
    m.uid = Plus(0, columns.Get(uidColumn, i));
    m.gid = Plus(0, columns.Get(gidColumn, i));
    m.devMajor = Plus(0, columns.Get(devMajorColumn, i));
    m.devMinor = Plus(0, columns.Get(devMinorColumn, i));
    m.mode = static_cast<unsigned>(columns.Get(modeColumn, i));
    if (m.mode > 07777)
        return EIndexFault::valueTooLarge;
    m.typeFlag = static_cast<char>(columns.Get(typeColumn, i));
    return EIndexFault::none;
}

// The strings' bytes, each kind in a run of its own: where the next one of
// each kind begins.
struct TTextRuns
{
    const unsigned char* at[4];

    std::string Take(size_t kind, uint64_t length)
    {
        const char* from = reinterpret_cast<const char*>(at[kind]);
        at[kind] += length;
        return std::string(from, length);
    }
};

// The runs of the strings' bytes, which must fill the rest of the records
// exactly; the sum is checked member by member, so it cannot overflow.
EIndexFault TakeTexts(CFieldCursor& cursor, const CMemberColumns& columns, size_t count, TTextRuns& runs)
{
    uint64_t lengths[4] = {};
    uint64_t total = 0;
    for (size_t i = 0; i < count; i++) {
        for (size_t kind = 0; kind < 4; kind++) {
            const uint64_t length = columns.Get(static_cast<EMemberColumn>(nameColumn + kind), i);
            lengths[kind] += length;
            total += length;
        }
        if (total > cursor.Left())
            return EIndexFault::truncated;
    }
    for (size_t kind = 0; kind < 4; kind++)
        runs.at[kind] = cursor.TakeBytes(lengths[kind]);
    return cursor.Left() == 0 ? EIndexFault::none : EIndexFault::trailingBytes;
}

// A name is the bytes it shares with the name before and the rest; the
// writer shares as many as it may, and only that spelling is believed.
EIndexFault TakeName(const CMemberColumns& columns, size_t i, const std::string& before, TTextRuns& runs,
                     std::string& name)
{
    const uint64_t shared = columns.Get(sharedColumn, i);
    if (shared > before.size())
        return EIndexFault::nameShared;
    name.assign(before, 0, static_cast<size_t>(shared));
    name += runs.Take(0, columns.Get(nameColumn, i));
    return CIndexWriter::SharedBytes(before, name) == shared ? EIndexFault::none : EIndexFault::nameShared;
}

EIndexFault ReadMembers(CFieldCursor& cursor, uint32_t count, CArchiveIndex& index)
{
    const size_t fixed = size_t{count} * CIndexWriter::memberFixedBytes;
    if (!cursor.Has(fixed))
        return EIndexFault::truncated;
    const CMemberColumns columns(cursor.TakeBytes(fixed), count);
    TTextRuns runs;
    EIndexFault fault = TakeTexts(cursor, columns, count, runs);
    if (fault != EIndexFault::none)
        return fault;
    ReserveLarge(index.members, count);
    index.members.resize(count);
    const TIndexMember none;
    for (size_t i = 0; i < count; i++) {
        const TIndexMember& before = i > 0 ? index.members[i - 1] : none;
        TIndexMember& m = index.members[i];
        fault = ReadFields(columns, i, before, m);
        if (fault == EIndexFault::none)
            fault = TakeName(columns, i, before.name, runs, m.name);
        if (fault != EIndexFault::none)
            return fault;
        m.linkTarget = runs.Take(1, columns.Get(linkColumn, i));
        m.user = runs.Take(2, columns.Get(userColumn, i));
        m.group = runs.Take(3, columns.Get(groupColumn, i));
    }
    return EIndexFault::none;
}

// The coded records into records, which take exactly recordsLength bytes
// decoded; false when they do not. recordsLength has been bounded by the
// coded length, so the allocation is too.
bool DecodeRecords(EIndexCoding coding, const unsigned char* coded, size_t codedLength, size_t recordsLength,
                   std::vector<unsigned char>& records)
{
    if (coding == EIndexCoding::stored) {
        records.assign(coded, coded + codedLength);
        return true;
    }
    TLibdeflateDecompressor decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return false;
    ReserveLarge(records, recordsLength);
    records.resize(recordsLength);
    size_t taken = 0;
    size_t given = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(decompressor.get(), coded, codedLength,
                                                                      records.data(), recordsLength, &taken, &given);
    return result == LIBDEFLATE_SUCCESS && taken == codedLength && given == recordsLength;
}

// The records length the header states, believed only as far as the
// coded bytes can hold it: stored records are exactly those bytes,
// deflated ones at most maxExpansion times as many, and neither more than
// maxRecordsBytes.
bool RecordsLengthFits(EIndexCoding coding, uint64_t recordsLength, size_t codedLength)
{
    if (recordsLength > CIndexWriter::maxRecordsBytes || codedLength > CIndexWriter::maxRecordsBytes)
        return false;
    if (coding == EIndexCoding::stored)
        return recordsLength == codedLength;
    return codedLength > 0 && recordsLength <= CIndexWriter::maxExpansion * codedLength;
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
    index.traits = static_cast<unsigned char>(header.Take(1));
    if (format > static_cast<uint64_t>(EIndexFormat::bzip2) || (index.traits & ~CArchiveIndex::knownTraits) != 0)
        return EIndexFault::badFormat;
    index.format = static_cast<EIndexFormat>(format);
    uint32_t pieceCount = static_cast<uint32_t>(header.Take(4));
    uint32_t memberCount = static_cast<uint32_t>(header.Take(4));
    if (!TakeValue(header, index.compressedLength) || !TakeValue(header, index.tarLength))
        return EIndexFault::valueTooLarge;
    uint64_t coding = header.Take(1);
    uint64_t reserved = header.Take(3);
    if (coding > static_cast<uint64_t>(EIndexCoding::deflate) || reserved != 0)
        return EIndexFault::badFormat;
    uint64_t recordsLength = header.Take(8);
    const size_t codedLength = body - CIndexWriter::headerBytes;
    if (!RecordsLengthFits(static_cast<EIndexCoding>(coding), recordsLength, codedLength))
        return EIndexFault::badRecords;

    // The counts are believed only as far as the records length can hold
    // their records, so nothing below reserves more than that.
    uint64_t pieceBytes = uint64_t{pieceCount} * CIndexWriter::pieceBytes;
    uint64_t memberBytes = uint64_t{memberCount} * CIndexWriter::memberFixedBytes;
    if (pieceBytes > recordsLength || pieceBytes + memberBytes > recordsLength)
        return EIndexFault::countTooLarge;
    std::vector<unsigned char> decoded;
    if (!DecodeRecords(static_cast<EIndexCoding>(coding), data + CIndexWriter::headerBytes, codedLength,
                       static_cast<size_t>(recordsLength), decoded))
        return EIndexFault::badRecords;
    CFieldCursor records(decoded.data(), decoded.size());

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
