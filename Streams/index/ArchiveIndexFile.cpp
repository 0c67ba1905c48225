// CArchiveIndexFile: the index of an indexed archive, from its file's end.
#include "ArchiveIndexFile.h"

#include <memory>
#include <vector>

#include "BZip2LastStream.h"
#include "GzipIndexCarrier.h"
#include "IndexBytes.h"
#include "IndexWriter.h"
#include "TrailingIndexCarrier.h"
#include "XzLastStream.h"
#include "ZstdIndexCarrier.h"

namespace {

// The carrier that sits at the end of an archive file of format; null for
// one that keeps no index there.
std::unique_ptr<CIndexCarrier> FileCarrier(EIndexFormat format)
{
    switch (format) {
    case EIndexFormat::gzip:
        return std::make_unique<CGzipIndexCarrier>();
    case EIndexFormat::zstd:
        return std::make_unique<CZstdIndexCarrier>();
    default:
        return nullptr;
    }
}

// Where the tar length field lies in an index's header (see ArchiveIndex.h).
constexpr size_t tarLengthField = 28;

// An index that rides behind the tar (xz, bzip2) is the whole of the last
// piece, which no entry of the index lists: found from the file's end by
// the format, decoded (no more than a carrier may hold), and believed only
// when the index says the compressed data end exactly where that piece
// begins. Where the piece begins in the tar cannot be known without
// decoding all in front of it, so the tar length the index states is taken
// for it; the pieces must tile the tar up to there.
int ReadTrailing(CFileReadAt& file, long long fileLength, EIndexFormat format, TIndexReadResult& result)
{
    const uint64_t limit = static_cast<uint64_t>(CIndexCarrier::maxCarrierBytes);
    long long start = 0;
    std::vector<unsigned char> decoded;
    bool found = false;
    // The piece must begin with the index's magic: another stream (the
    // last of a plain archive) is given up as soon as its first bytes are
    // decoded.
    const unsigned char* magic = CIndexWriter::magic;
    const size_t magicBytes = sizeof CIndexWriter::magic;
    int rc = format == EIndexFormat::xz
                 ? CXzLastStream::Find(file, fileLength, limit, magic, magicBytes, start, decoded, found)
                 : CBZip2LastStream::Find(file, fileLength, limit, magic, magicBytes, start, decoded, found);
    if (rc)
        return rc;
    if (!found || decoded.size() < tarLengthField + 8) {
        result.fault = EIndexFault::badTrailer;
        return 0;
    }
    const uint64_t stated = indexbytes::Get(decoded.data() + tarLengthField, 8);
    if (stated > static_cast<uint64_t>(CArchiveIndex::maxValue)) {
        result.fault = EIndexFault::valueTooLarge;
        return 0;
    }
    result = CTrailingIndexCarrier().Read(decoded.data(), decoded.size(), static_cast<long long>(stated));
    if (result.Ok() && result.index.compressedLength != start) {
        result.fault = EIndexFault::misplaced;
        result.index = CArchiveIndex();
    }
    return 0;
}

}  // namespace

int CArchiveIndexFile::Read(CFileReadAt& file, EIndexFormat format, TIndexReadResult& result)
{
    result = TIndexReadResult();
    long long fileLength = 0;
    if (int rc = file.Length(fileLength))
        return rc;
    if (format == EIndexFormat::xz || format == EIndexFormat::bzip2)
        return ReadTrailing(file, fileLength, format, result);
    std::unique_ptr<CIndexCarrier> carrier = FileCarrier(format);
    if (!carrier) {
        result.fault = EIndexFault::badCarrier;
        return 0;
    }
    const size_t tailBytes = carrier->TailBytes();
    if (fileLength < static_cast<long long>(tailBytes)) {
        result.fault = EIndexFault::badTrailer;
        return 0;
    }
    std::vector<unsigned char> bytes(tailBytes);
    if (int rc = file.ReadAt(bytes.data(), static_cast<long long>(tailBytes), fileLength - static_cast<long long>(tailBytes)))
        return rc;
    const long long carrierLength = carrier->CarrierLength(bytes.data(), bytes.size(), fileLength);
    if (carrierLength < 0) {
        result.fault = EIndexFault::badTrailer;
        return 0;
    }
    bytes.resize(static_cast<size_t>(carrierLength));
    const long long carrierStart = fileLength - carrierLength;
    if (int rc = file.ReadAt(bytes.data(), carrierLength, carrierStart))
        return rc;
    result = carrier->Read(bytes.data(), bytes.size(), carrierStart);
    return 0;
}
