// CIndexWriter: the fields of an archive index, in order.
#include "IndexWriter.h"

#include <cassert>
#include <zlib.h>

#include "IndexBytes.h"

using indexbytes::Put;

namespace {

void PutValue(std::vector<unsigned char>& out, long long value) { Put(out, static_cast<uint64_t>(value), 8); }

void PutRecords(const CArchiveIndex& index, std::vector<unsigned char>& out)
{
    for (const TIndexPiece& p : index.pieces) {
        PutValue(out, p.compressedOffset);
        PutValue(out, p.compressedLength);
        PutValue(out, p.tarOffset);
        PutValue(out, p.tarLength);
        Put(out, p.compressedCrc, 4);
        Put(out, p.dataCrc, 4);
    }
    for (const TIndexMember& m : index.members) {
        for (long long value : {m.headerOffset, m.headerLength, m.dataLength, m.listedSize, m.mtime, m.uid, m.gid,
                                m.devMajor, m.devMinor})
            PutValue(out, value);
        Put(out, m.mode, 2);
        for (const std::string* text : {&m.name, &m.linkTarget, &m.user, &m.group})
            Put(out, text->size(), 4);
        Put(out, static_cast<unsigned char>(m.typeFlag), 1);
        for (const std::string* text : {&m.name, &m.linkTarget, &m.user, &m.group})
            out.insert(out.end(), text->begin(), text->end());
    }
}

// records raw-deflated into out; false when zlib failed. Every edit of an
// indexed archive writes its index afresh, so the level is zlib's default:
// the best level took longer than all the rest of a one-member edit of a
// 100 MB archive, for an index 3% smaller.
bool Deflate(const std::vector<unsigned char>& records, std::vector<unsigned char>& out)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&z, static_cast<uLong>(records.size())));
    z.next_in = const_cast<Bytef*>(records.data());
    z.avail_in = static_cast<uInt>(records.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    (void)deflateEnd(&z);  // nothing left to learn from it
    return rc == Z_STREAM_END;
}

}  // namespace

size_t CIndexWriter::RecordsSize(const CArchiveIndex& index)
{
    size_t size = index.pieces.size() * pieceBytes;
    for (const TIndexMember& m : index.members)
        size += memberFixedBytes + m.name.size() + m.linkTarget.size() + m.user.size() + m.group.size();
    return size;
}

void CIndexWriter::Write(const CArchiveIndex& index, std::vector<unsigned char>& out, EIndexCoding coding)
{
    std::vector<unsigned char> records;
    records.reserve(RecordsSize(index));
    PutRecords(index, records);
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
