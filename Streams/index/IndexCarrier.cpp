// CIndexCarrier: the index cut into wrapped chunks, and joined again.
#include "IndexCarrier.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "IndexBytes.h"
#include "IndexReader.h"
#include "IndexWriter.h"

// Cuts an archive index into chunks, each put in a wrapper by the format's Wrap, and closes the
// run with a wrapped trailer giving the carrier's whole length. A reader goes backwards:
// CarrierLength takes that length from the tail, then Read unwraps the chunks in order, joins them
// and has CIndexReader decode the result. The chunk limit is at least 1, since 0 would divide by
// zero in CarrierSize and keep Build's loop from advancing.
CIndexCarrier::CIndexCarrier(size_t chunkLimit) : chunkLimit(std::max<size_t>(chunkLimit, 1)) {}

size_t CIndexCarrier::CarrierSize(size_t indexBytes) const
{
    // Rounds up, so a short last chunk counts: with a limit of 10, 25 bytes take 3 wrappers.
    size_t chunks = (indexBytes + chunkLimit - 1) / chunkLimit;
    return chunks * WrapperOverhead() + indexBytes + TailBytes();
}

void CIndexCarrier::Build(const CArchiveIndex& index, std::vector<unsigned char>& out) const
{
    std::vector<unsigned char> bytes;
    CIndexWriter::Write(index, bytes);
    [[maybe_unused]] size_t start = out.size();
    for (size_t at = 0; at < bytes.size(); at += chunkLimit)
        Wrap(bytes.data() + at, std::min(chunkLimit, bytes.size() - at), out);
    std::vector<unsigned char> trailer;
    // The stated length includes the trailer's own wrapper.
    indexbytes::Put(trailer, CarrierSize(bytes.size()), 8);
    trailer.insert(trailer.end(), trailerMagic, trailerMagic + sizeof trailerMagic);
    Wrap(trailer.data(), trailer.size(), out);
    assert(out.size() - start == CarrierSize(bytes.size()));
}

long long CIndexCarrier::CarrierLength(const unsigned char* tail, size_t length, long long dataLength) const
{
    const unsigned char* chunk = nullptr;
    size_t chunkLength = 0;
    if (length != TailBytes() || Unwrap(tail, length, chunk, chunkLength) != length || chunkLength != trailerBytes ||
        memcmp(chunk + 8, trailerMagic, sizeof trailerMagic) != 0)
        return -1;
    uint64_t carrierLength = indexbytes::Get(chunk, 8);
    // Compared unsigned, before the cast, so a huge value cannot turn negative; the upper bound
    // keeps the carrier's start from falling before the data's beginning.
    if (carrierLength < length || carrierLength > static_cast<uint64_t>(std::min(dataLength, maxCarrierBytes)))
        return -1;
    return static_cast<long long>(carrierLength);
}

TIndexReadResult CIndexCarrier::Read(const unsigned char* carrier, size_t length, long long carrierStart) const
{
    TIndexReadResult result;
    if (length < TailBytes() ||
        CarrierLength(carrier + length - TailBytes(), TailBytes(), static_cast<long long>(length)) !=
            static_cast<long long>(length)) {
        result.fault = EIndexFault::badTrailer;
        return result;
    }
    // Every wrapper but the trailer's holds index bytes, none of them empty.
    std::vector<unsigned char> bytes;
    size_t indexEnd = length - TailBytes();
    // Unwrap sees only the bytes before the trailer, and a result of 0 ends the loop, which would
    // otherwise not advance.
    for (size_t at = 0; at < indexEnd;) {
        const unsigned char* chunk = nullptr;
        size_t chunkLength = 0;
        size_t used = Unwrap(carrier + at, indexEnd - at, chunk, chunkLength);
        if (used == 0 || chunkLength == 0) {
            result.fault = EIndexFault::badCarrier;
            return result;
        }
        bytes.insert(bytes.end(), chunk, chunk + chunkLength);
        at += used;
    }
    result = CIndexReader::Read(bytes.data(), bytes.size());
    if (!result.Ok())
        return result;
    const CArchiveIndex& index = result.index;
    if (!Carries(index.format))
        result.fault = EIndexFault::wrongFormat;
    else if ((InsideData() ? index.tarLength : index.compressedLength) != carrierStart)
        result.fault = EIndexFault::misplaced;
    // A refused index is emptied, so only the fault is left.
    if (!result.Ok())
        result.index = CArchiveIndex();
    return result;
}
