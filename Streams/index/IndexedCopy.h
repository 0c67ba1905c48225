// CIndexedCopy: the kept stretches of an indexed archive's tar into a new
// indexed archive, copying every piece that stays whole.
#pragma once

#include <vector>

#include "ArchiveIndex.h"
#include "FileReadAt.h"
#include "PieceEncoder.h"
#include "StreamError.h"
#include "StreamWriteFilterIndexed.h"

// An edit of an indexed archive reads only the pieces its change touches.
// A piece that stays whole is read, its compressed bytes checked against
// the index's CRC-32, and handed to the writer as it is; one that stays in
// part is decoded (its own checks, then the data's CRC-32 against the
// index) and its kept bytes are written afresh, to be cut and encoded into
// new pieces, all but the head that the format can keep compressed in front
// of the first change (IPieceEncoder::Head); one that goes whole is not
// read at all. Pieces whose bytes
// the archive does not hold as the index says make the copy stop with
// mismatch: the index is not to be believed, and the edit must read the
// archive whole instead.
class CIndexedCopy
{
public:
    enum EResult
    {
        done,      // every kept byte went to the writer
        mismatch,  // the archive is not what its index says
        readFailed,   // reading the archive failed: Error()
        writeFailed,  // the writer failed: Error() is its record
    };

    // A stretch [from, to) of the old tar; ranges in order, not touching.
    struct TRange
    {
        long long from;
        long long to;
    };

    // Most bytes a piece may hold, compressed or decoded: a larger one is
    // no piece this writer made, and is not read into memory.
    static constexpr long long maxPieceBytes = 64LL << 20;

    // None is owned; all must outlive the copy.
    CIndexedCopy(CFileReadAt& archive, const CArchiveIndex& index, const IPieceEncoder& codec,
                 CStreamWriteFilterIndexed& output)
        : archive(archive), index(index), codec(codec), output(output)
    {
    }

    // Copies the kept ranges; every byte of the old tar from zeroFrom on
    // must be zero (the end-of-archive marker and what pads it).
    EResult Run(const std::vector<TRange>& kept, long long zeroFrom);
    const EStreamError& Error() const { return error; }

private:
    EResult CopyPiece(const TIndexPiece& piece, const std::vector<TRange>& kept, size_t& cursor, long long zeroFrom);
    EResult ReadPiece(const TIndexPiece& piece, std::vector<unsigned char>& bytes);
    size_t WriteHead(const TIndexPiece& piece, const std::vector<TRange>& kept, size_t cursor, bool& ok);
    EResult WriteKept(const TIndexPiece& piece, const std::vector<unsigned char>& data,
                      const std::vector<TRange>& kept, size_t cursor, size_t skip);
    EResult WriteFailed();  // writeFailed, the writer's record kept

    CFileReadAt& archive;
    const CArchiveIndex& index;
    const IPieceEncoder& codec;
    CStreamWriteFilterIndexed& output;
    EStreamError error;
    // The piece at hand, compressed and decoded: kept from piece to piece,
    // so that an edit does not map fresh memory for each.
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> data;
};
