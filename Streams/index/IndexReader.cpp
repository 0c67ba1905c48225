// CIndexReader: the checks, in the order the layout is read.
#include "IndexReader.h"

#include <cstring>
#include <string>
#include <vector>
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

// A signed field: any value a listing may show.
long long TakeSigned(CFieldCursor& cursor) { return static_cast<long long>(cursor.Take(8)); }

std::string TakeText(CFieldCursor& cursor, uint64_t length)
{
    return std::string(reinterpret_cast<const char*>(cursor.TakeBytes(length)), length);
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
        for (long long* value : {&m.listedSize, &m.mtime, &m.uid, &m.gid, &m.devMajor, &m.devMinor})
            *value = TakeSigned(cursor);
        m.mode = static_cast<unsigned>(cursor.Take(2));
        if (m.mode > 07777)
            return EIndexFault::valueTooLarge;
        uint64_t lengths[4];
        uint64_t total = 0;  // four 32-bit lengths: no overflow
        for (uint64_t& length : lengths) {
            length = cursor.Take(4);
            total += length;
        }
        m.typeFlag = static_cast<char>(cursor.Take(1));
        if (!cursor.Has(total))
            return EIndexFault::truncated;
        m.name = TakeText(cursor, lengths[0]);
        m.linkTarget = TakeText(cursor, lengths[1]);
        m.user = TakeText(cursor, lengths[2]);
        m.group = TakeText(cursor, lengths[3]);
        index.members.push_back(std::move(m));
    }
    return cursor.Left() == 0 ? EIndexFault::none : EIndexFault::trailingBytes;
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
    records.resize(recordsLength);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(coded);
    z.avail_in = static_cast<uInt>(codedLength);
    z.next_out = records.data();
    z.avail_out = static_cast<uInt>(recordsLength);
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    (void)inflateEnd(&z);  // nothing left to learn from it
    return whole;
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
