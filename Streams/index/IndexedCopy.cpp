// CIndexedCopy: pieces that stay are copied, pieces that change re-encoded.
#include "IndexedCopy.h"

#include <algorithm>

#include "Crc32.h"
#include "ReserveLarge.h"

namespace {

// Bytes of [from, to) that range covers.
long long Overlap(long long from, long long to, const CIndexedCopy::TRange& range)
{
    return std::max(0LL, std::min(to, range.to) - std::max(from, range.from));
}

bool AllZero(const unsigned char* data, size_t length)
{
    return std::all_of(data, data + length, [](unsigned char c) { return c == 0; });
}

}  // namespace

CIndexedCopy::EResult CIndexedCopy::Run(const std::vector<TRange>& kept, long long zeroFrom)
{
    size_t cursor = 0;  // the first range that does not end before the piece at hand
    for (const TIndexPiece& piece : index.pieces) {
        EResult result = CopyPiece(piece, kept, cursor, zeroFrom);
        if (result != done)
            return result;
    }
    return done;
}

CIndexedCopy::EResult CIndexedCopy::CopyPiece(const TIndexPiece& piece, const std::vector<TRange>& kept,
                                             size_t& cursor, long long zeroFrom)
{
    while (cursor < kept.size() && kept[cursor].to <= piece.tarOffset)
        cursor++;
    long long covered = 0;
    for (size_t i = cursor; i < kept.size() && kept[i].from < piece.TarEnd(); i++)
        covered += Overlap(piece.tarOffset, piece.TarEnd(), kept[i]);
    const bool checkZero = piece.TarEnd() > zeroFrom;
    if (covered == 0 && !checkZero)
        return done;  // it goes whole: not even read
    if (piece.compressedLength > maxPieceBytes || piece.tarLength > maxPieceBytes)
        return mismatch;
    EResult result = ReadPiece(piece, bytes);
    if (result != done)
        return result;
    if (covered == piece.tarLength && !checkZero)
        return output.AppendPiece(bytes, piece, archive.Fd()) ? done : WriteFailed();
    ReserveLarge(data, static_cast<size_t>(piece.tarLength));
    if (!codec.Decode(bytes.data(), bytes.size(), static_cast<size_t>(piece.tarLength), data) ||
        Crc32(0, data.data(), data.size()) != piece.dataCrc)
        return mismatch;
    if (checkZero) {
        const long long from = std::max(zeroFrom, piece.tarOffset) - piece.tarOffset;
        if (!AllZero(data.data() + from, data.size() - static_cast<size_t>(from)))
            return mismatch;
    }
    // The last piece of a delete stays whole, its end-of-archive blocks
    // checked: it is copied, as encoding it afresh would cost as much as
    // the piece that held the change.
    if (covered == piece.tarLength)
        return output.AppendPiece(bytes, piece, archive.Fd()) ? done : WriteFailed();
    bool ok = true;
    const size_t from = WriteHead(piece, kept, cursor, ok);
    if (!ok)
        return WriteFailed();
    return WriteKept(piece, data, kept, cursor, from);
}

// A piece kept from its start up to a change begins the new piece with
// as much of its compressed bytes as the format can keep: the tar bytes
// they hold, or 0 when none are kept so.
size_t CIndexedCopy::WriteHead(const TIndexPiece& piece, const std::vector<TRange>& kept, size_t cursor, bool& ok)
{
    if (cursor >= kept.size() || kept[cursor].from > piece.tarOffset)
        return 0;
    const long long before = std::min(kept[cursor].to, piece.TarEnd()) - piece.tarOffset;
    TPieceHead head;
    if (!codec.Head(bytes.data(), bytes.size(), static_cast<size_t>(before), head))
        return 0;
    const size_t length = head.tarLength;
    ok = output.WriteHead(std::move(head), data.data());
    return length;
}

// The piece's compressed bytes, as the index says they are.
CIndexedCopy::EResult CIndexedCopy::ReadPiece(const TIndexPiece& piece, std::vector<unsigned char>& bytes)
{
    ReserveLarge(bytes, static_cast<size_t>(piece.compressedLength));
    bytes.resize(static_cast<size_t>(piece.compressedLength));
    if (int rc = archive.ReadAt(bytes.data(), piece.compressedLength, piece.compressedOffset)) {
        error = EStreamError::FromOS(rc);
        return readFailed;
    }
    return Crc32(0, bytes.data(), bytes.size()) == piece.compressedCrc ? done : mismatch;
}

// The kept bytes of the piece from its offset skip on.
CIndexedCopy::EResult CIndexedCopy::WriteKept(const TIndexPiece& piece, const std::vector<unsigned char>& data,
                                             const std::vector<TRange>& kept, size_t cursor, size_t skip)
{
    for (size_t i = cursor; i < kept.size() && kept[i].from < piece.TarEnd(); i++) {
        const long long from = std::max(piece.tarOffset + static_cast<long long>(skip), kept[i].from);
        const long long to = std::min(piece.TarEnd(), kept[i].to);
        if (to <= from)
            continue;
        if (!output.Write(data.data() + (from - piece.tarOffset), static_cast<int>(to - from)))
            return WriteFailed();
    }
    return done;
}

CIndexedCopy::EResult CIndexedCopy::WriteFailed()
{
    error = output.GetWriteError();
    return writeFailed;
}
