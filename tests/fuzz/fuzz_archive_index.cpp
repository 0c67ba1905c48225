// Fuzz target: the archive index reader and the carriers' parsers.
//
// Input layout: the last byte chooses the mode (its low two bits).
//   0  the rest is an index's bytes, read as they are;
//   1  the same with the checksum rewritten first, so that the checks
//      behind it see the fuzzer's bytes;
//   2  the rest is data that may end in a carrier: every carrier reads its
//      trailer from the end and then the carrier it names;
//   3  the rest drives a FuzzedDataProvider that builds an index keeping
//      every rule; written, carried and read back, it must come back the same.
// A refused index must leave nothing behind, and an index taken must be
// exactly what the writer makes of it: the byte form with stored records
// has one spelling (deflate has many for the same records).
#include "FuzzStreams.h"
#include "GzipIndexCarrier.h"
#include "IndexReader.h"
#include "IndexWriter.h"
#include "TrailingIndexCarrier.h"
#include "ZstdIndexCarrier.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <vector>

using namespace fuzzsupport;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Written(const CArchiveIndex& index, EIndexCoding coding = EIndexCoding::deflate)
{
    Bytes bytes;
    CIndexWriter::Write(index, bytes, coding);
    return bytes;
}

const size_t codingAt = 36;

void CheckResult(const TIndexReadResult& result)
{
    if (!result.Ok()) {
        FUZZ_CHECK(result.index == CArchiveIndex());
        return;
    }
    Bytes again = Written(result.index);
    TIndexReadResult reread = CIndexReader::Read(again.data(), again.size());
    FUZZ_CHECK(reread.Ok() && reread.index == result.index);
}

void CheckIndexBytes(Bytes bytes, bool reseal)
{
    if (reseal && bytes.size() >= CIndexWriter::checksumBytes)
        CIndexWriter::Seal(bytes.data(), bytes.size());
    TIndexReadResult result = CIndexReader::Read(bytes.data(), bytes.size());
    CheckResult(result);
    if (result.Ok() && bytes[codingAt] == static_cast<unsigned char>(EIndexCoding::stored))
        FUZZ_CHECK(Written(result.index, EIndexCoding::stored) == bytes);
}

std::vector<std::unique_ptr<CIndexCarrier>> AllCarriers()
{
    std::vector<std::unique_ptr<CIndexCarrier>> carriers;
    carriers.push_back(std::make_unique<CGzipIndexCarrier>());
    carriers.push_back(std::make_unique<CZstdIndexCarrier>());
    carriers.push_back(std::make_unique<CTrailingIndexCarrier>());
    return carriers;
}

void CheckCarriers(const Bytes& data)
{
    for (const auto& carrier : AllCarriers()) {
        size_t tail = carrier->TailBytes();
        if (data.size() < tail)
            continue;
        long long size = static_cast<long long>(data.size());
        long long length = carrier->CarrierLength(data.data() + data.size() - tail, tail, size);
        FUZZ_CHECK(length == -1 || (length >= static_cast<long long>(tail) && length <= size));
        if (length < 0)
            continue;
        size_t start = data.size() - static_cast<size_t>(length);
        CheckResult(carrier->Read(data.data() + start, static_cast<size_t>(length), static_cast<long long>(start)));
    }
}

// An index that keeps every rule: pieces tiling the tar in file order,
// members on whole blocks in tar order inside it.
CArchiveIndex ValidIndex(FuzzedDataProvider& fdp)
{
    CArchiveIndex index;
    index.format = static_cast<EIndexFormat>(fdp.ConsumeIntegralInRange<int>(0, 4));
    index.traits = fdp.ConsumeIntegralInRange<unsigned char>(0, CArchiveIndex::knownTraits);
    int pieces = fdp.ConsumeIntegralInRange<int>(0, 24);
    long long compressedEnd = 0;
    for (int i = 0; i < pieces; i++) {
        TIndexPiece p;
        p.compressedOffset = compressedEnd + fdp.ConsumeIntegralInRange<long long>(0, 1000);
        p.compressedLength = fdp.ConsumeIntegralInRange<long long>(1, 1LL << 40);
        p.tarOffset = index.tarLength;
        p.tarLength = fdp.ConsumeIntegralInRange<long long>(1, 1LL << 40);
        p.compressedCrc = fdp.ConsumeIntegral<uint32_t>();
        p.dataCrc = fdp.ConsumeIntegral<uint32_t>();
        compressedEnd = p.CompressedEnd();
        index.tarLength = p.TarEnd();
        index.pieces.push_back(p);
    }
    index.compressedLength = compressedEnd + fdp.ConsumeIntegralInRange<long long>(0, 1000);
    int members = fdp.ConsumeIntegralInRange<int>(0, 64);
    long long end = 0;
    for (int i = 0; i < members; i++) {
        TIndexMember m;
        m.headerOffset = end + 512 * fdp.ConsumeIntegralInRange<long long>(0, 3);
        m.headerLength = 512 * fdp.ConsumeIntegralInRange<long long>(1, 4);
        m.dataLength = fdp.ConsumeIntegralInRange<long long>(0, 1LL << fdp.ConsumeIntegralInRange<int>(0, 40));
        m.typeFlag = fdp.ConsumeIntegral<char>();
        m.name = fdp.ConsumeRandomLengthString(300);
        m.linkTarget = fdp.ConsumeRandomLengthString(100);
        m.mode = fdp.ConsumeIntegralInRange<unsigned>(0, 07777);
        for (long long* value : {&m.uid, &m.gid, &m.listedSize, &m.mtime, &m.devMajor, &m.devMinor})
            *value = fdp.ConsumeIntegral<long long>();
        m.user = fdp.ConsumeRandomLengthString(40);
        m.group = fdp.ConsumeRandomLengthString(40);
        if (m.End() > index.tarLength)
            break;
        end = m.End();
        index.members.push_back(m);
    }
    return index;
}

void CheckWrittenIndex(FuzzedDataProvider& fdp)
{
    CArchiveIndex index = ValidIndex(fdp);
    for (EIndexCoding coding : {EIndexCoding::stored, EIndexCoding::deflate}) {
        Bytes bytes = Written(index, coding);
        FUZZ_CHECK(coding == EIndexCoding::deflate || bytes.size() == CIndexWriter::headerBytes +
                                                              CIndexWriter::RecordsSize(index) +
                                                              CIndexWriter::checksumBytes);
        TIndexReadResult result = CIndexReader::Read(bytes.data(), bytes.size());
        FUZZ_CHECK(result.Ok() && result.index == index);
    }

    std::unique_ptr<CIndexCarrier> carrier;
    size_t chunk = fdp.ConsumeIntegralInRange<size_t>(32, 70000);
    long long start = index.compressedLength;
    if (index.format == EIndexFormat::gzip)
        carrier = std::make_unique<CGzipIndexCarrier>(chunk);
    else if (index.format == EIndexFormat::zstd)
        carrier = std::make_unique<CZstdIndexCarrier>(chunk);
    else if (index.format != EIndexFormat::plain) {
        carrier = std::make_unique<CTrailingIndexCarrier>();
        start = index.tarLength;
    }
    if (!carrier)
        return;
    Bytes carried;
    carrier->Build(index, carried);
    size_t tail = carrier->TailBytes();
    FUZZ_CHECK(carried.size() >= tail);
    long long size = static_cast<long long>(carried.size());
    FUZZ_CHECK(carrier->CarrierLength(carried.data() + carried.size() - tail, tail, size) == size);
    TIndexReadResult back = carrier->Read(carried.data(), carried.size(), start);
    FUZZ_CHECK(back.Ok() && back.index == index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Bytes bytes(data, data + size - 1);
    switch (data[size - 1] & 3) {
    case 0:
    case 1:
        CheckIndexBytes(bytes, (data[size - 1] & 1) != 0);
        break;
    case 2:
        CheckCarriers(bytes);
        break;
    default: {
        FuzzedDataProvider fdp(bytes.data(), bytes.size());
        CheckWrittenIndex(fdp);
        break;
    }
    }
    return 0;
}
