// CArchiveIndexFile: the index of an indexed archive, from its file's end.
#include "ArchiveIndexFile.h"

#include <memory>
#include <vector>

#include "GzipIndexCarrier.h"
#include "ZstdIndexCarrier.h"

namespace {

// The carrier that sits at the end of an archive file of format; null for
// formats whose index lies inside the compressed data.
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

}  // namespace

int CArchiveIndexFile::Read(CFileReadAt& file, EIndexFormat format, TIndexReadResult& result)
{
    result = TIndexReadResult();
    std::unique_ptr<CIndexCarrier> carrier = FileCarrier(format);
    if (!carrier) {
        result.fault = EIndexFault::badCarrier;
        return 0;
    }
    long long fileLength = 0;
    if (int rc = file.Length(fileLength))
        return rc;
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
