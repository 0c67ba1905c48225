// CArchiveIndex: where every tar member and every compressed piece of an
// indexed archive lies.
#pragma once

#include <vector>

#include "IndexMember.h"
#include "IndexPiece.h"

// Design of indexed archives
// --------------------------
// An indexed archive is an ordinary archive of its format whose compressed
// data are cut into pieces that decode on their own (gzip members, zstd
// frames, xz blocks, bzip2 streams), followed by an index that says where
// every piece and every tar member lies. An edit then encodes afresh only
// the pieces that hold a change and copies the others byte for byte; a
// listing reads only the index. Every standard tool must still read the
// archive as the plain tar, so the index rides where each format lets a
// reader pass over it: in the extra field of empty gzip members, in zstd
// skippable frames, and in the xz or bzip2 data behind the tar's
// end-of-archive marker (as pixz keeps its file index).
//
// The index is found from the end of the file. Each carrier ends in a
// fixed-size trailer that gives the carrier's length, so a reader reads a
// few bytes from the end, then exactly the carrier, and nothing of the data
// before. Like pixz's index, it describes the data in front of it: it
// states where its own carrier begins in the archive file (compressed
// length) and in the decoded data (tar length), so a reader can tell an
// index that belongs to this file from one that was copied or cut.
//
// An index is never believed in part. The reader checks its own CRC-32
// first, then every count against the bytes present (so hostile input
// cannot make it allocate more than a small multiple of its own size), then
// every value: pieces in file order, not overlapping, inside the
// compressed length, tiling the tar from 0 to its length without gap or
// overlap; members in tar order, block aligned, not overlapping, inside the
// tar. Anything else is refused with the first rule it breaks.
//
// Byte layout (version 1, every number little endian):
//   header, 36 bytes:
//      0  8  magic 89 5A 54 49 0D 0A 1A 0A ("\x89ZTI\r\n\x1a\n": the high
//            byte and the line ends show a transfer that mangled it)
//      8  2  version, 1
//     10  1  format (EIndexFormat)
//     11  1  reserved, 0
//     12  4  piece count
//     16  4  member count
//     20  8  compressed length
//     28  8  tar length
//   per piece, 40 bytes: compressed offset 8, compressed length 8, tar
//     offset 8, tar length 8, CRC-32 of the compressed bytes 4, CRC-32 of
//     the tar bytes 4
//   per member, 33 bytes plus its name and link target: header offset 8,
//     header length 8, data length 8, name length 4, link target length 4,
//     type flag 1, then the name and the link target (raw bytes)
//   CRC-32 of every byte before it, 4 bytes.
// Fixed fields rather than varints: the size of every record but a
// member's two strings is known, so the counts are checked against the
// bytes present before a single record is read, and the names, which
// dominate an index's size anyway, are what varints would not shrink.
// Offsets and lengths are at most 2^60, so the sum of two never overflows.
enum class EIndexFormat : unsigned char { plain = 0, gzip = 1, zstd = 2, xz = 3, bzip2 = 4 };

class CArchiveIndex
{
public:
    // Largest offset or length an index may state: 1 EiB.
    static constexpr long long maxValue = 1LL << 60;

    EIndexFormat format = EIndexFormat::plain;
    // Bytes of the archive file the index describes: where its carrier begins.
    long long compressedLength = 0;
    // Bytes of tar (decoded data) the index describes: where the tar ends.
    long long tarLength = 0;
    std::vector<TIndexPiece> pieces;    // in file order, tiling the tar
    std::vector<TIndexMember> members;  // in tar order
    // How the tar was written, so that an update packs new members the same
    // way: bit 0 pax headers, 1 extended attributes, 2 ACLs, 3 SELinux.
    unsigned char traits = 0;

    bool operator==(const CArchiveIndex&) const = default;
};
