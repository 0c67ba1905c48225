// CIndexWriter: the fields of an archive index, in order.
#include "IndexWriter.h"

#include <cassert>
#include <zlib.h>

#include "IndexBytes.h"

using indexbytes::Put;

namespace {

void PutValue(std::vector<unsigned char>& out, long long value) { Put(out, static_cast<uint64_t>(value), 8); }

}  // namespace

size_t CIndexWriter::Size(const CArchiveIndex& index)
{
    size_t size = headerBytes + index.pieces.size() * pieceBytes + checksumBytes;
    for (const TIndexMember& m : index.members)
        size += memberFixedBytes + m.name.size() + m.linkTarget.size();
    return size;
}

void CIndexWriter::Write(const CArchiveIndex& index, std::vector<unsigned char>& out)
{
    size_t start = out.size();
    out.reserve(start + Size(index));
    out.insert(out.end(), magic, magic + sizeof magic);
    Put(out, version, 2);
    Put(out, static_cast<unsigned char>(index.format), 1);
    Put(out, 0, 1);
    Put(out, index.pieces.size(), 4);
    Put(out, index.members.size(), 4);
    PutValue(out, index.compressedLength);
    PutValue(out, index.tarLength);
    for (const TIndexPiece& p : index.pieces) {
        PutValue(out, p.compressedOffset);
        PutValue(out, p.compressedLength);
        PutValue(out, p.tarOffset);
        PutValue(out, p.tarLength);
        Put(out, p.compressedCrc, 4);
        Put(out, p.dataCrc, 4);
    }
    for (const TIndexMember& m : index.members) {
        PutValue(out, m.headerOffset);
        PutValue(out, m.headerLength);
        PutValue(out, m.dataLength);
        Put(out, m.name.size(), 4);
        Put(out, m.linkTarget.size(), 4);
        Put(out, static_cast<unsigned char>(m.typeFlag), 1);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.linkTarget.begin(), m.linkTarget.end());
    }
    Put(out, 0, checksumBytes);
    assert(out.size() - start == Size(index));
    Seal(out.data() + start, out.size() - start);
}

void CIndexWriter::Seal(unsigned char* data, size_t length)
{
    assert(length >= checksumBytes);
    size_t body = length - checksumBytes;
    uLong crc = crc32_z(crc32(0L, Z_NULL, 0), data, body);
    indexbytes::PutAt(data + body, crc, checksumBytes);
}
