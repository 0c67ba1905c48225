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
// An index is mostly member names, which compress well, so its records
// are stored raw-deflated. The header states their decoded length, which
// a reader believes only up to CIndexWriter::maxExpansion (32) times the
// deflated bytes: a carrier can make it allocate at most that multiple of
// its own size, whatever it says. Deflate does better than that only on
// data no real archive gives (one name repeated over and over); the writer
// then stores the records as they are.
//
// Byte layout (version 2, every number little endian):
//   header, 48 bytes:
//      0  8  magic 89 5A 54 49 0D 0A 1A 0A ("\x89ZTI\r\n\x1a\n": the high
//            byte and the line ends show a transfer that mangled it)
//      8  2  version, 2
//     10  1  format (EIndexFormat)
//     11  1  traits of the tar (CArchiveIndex::trait...), the other bits 0
//     12  4  piece count
//     16  4  member count
//     20  8  compressed length
//     28  8  tar length
//     36  1  records coding (EIndexCoding)
//     37  3  reserved, 0
//     40  8  records length: bytes of the records once decoded
//   the records, coded: the pieces, then the members.
//   per piece, 40 bytes: compressed offset 8, compressed length 8, tar
//     offset 8, tar length 8, CRC-32 of the compressed bytes 4, CRC-32 of
//     the tar bytes 4
//   the members in columns, each holding one field of every member in
//     turn (CIndexWriter::memberColumns), 92 bytes a member: header offset
//     less the end of the member before 8, header length 8, data length 8,
//     listed size less data length 8, mtime less the member before's 8,
//     uid 8, gid 8, device major 8, device minor 8, mode 2, type flag 1,
//     leading bytes of the name the name before has too 1 (as many as
//     match, at most 255), then the lengths of the rest of the name, the
//     link target, the user and the group, 4 each. The differences are
//     taken modulo 2^64, the first member's against zeros and an empty name.
//   then every rest of a name, every link target, every user and every
//     group, in member order (raw bytes).
//   CRC-32 of every byte before it (the records as coded), 4 bytes.
// Fixed fields rather than varints: the size of every record but a
// member's strings is known, so the counts are checked against the records
// length before a single record is decoded; deflate takes out the zeros of
// the fixed fields as well as varints would. Columns, differences and
// shared name bytes halve the deflated index of a real tree against whole
// records: a member of /usr takes about 8 bytes.
// Offsets and lengths are at most 2^60, so the sum of two never overflows.
enum class EIndexFormat : unsigned char { plain = 0, gzip = 1, zstd = 2, xz = 3, bzip2 = 4 };
enum class EIndexCoding : unsigned char { stored = 0, deflate = 1 };

class CArchiveIndex
{
public:
    // Largest offset or length an index may state: 1 EiB.
    static constexpr long long maxValue = 1LL << 60;

    // Bits of traits: what the tar's members carry, so that members an
    // update adds are packed the same way.
    static constexpr unsigned char traitPax = 1;      // pax extended headers
    static constexpr unsigned char traitXattrs = 2;   // extended attributes
    static constexpr unsigned char traitAcls = 4;     // POSIX ACLs
    static constexpr unsigned char traitSelinux = 8;  // SELinux contexts
    // The tar holds what a listing shows and no member stands for here: a
    // volume label, or members behind an end-of-archive block. A listing
    // then reads the tar.
    static constexpr unsigned char traitUnlisted = 16;
    static constexpr unsigned char knownTraits = 31;

    EIndexFormat format = EIndexFormat::plain;
    unsigned char traits = 0;  // trait... bits
    // Bytes of the archive file the index describes: where its carrier begins.
    long long compressedLength = 0;
    // Bytes of tar (decoded data) the index describes: where the tar ends.
    long long tarLength = 0;
    std::vector<TIndexPiece> pieces;    // in file order, tiling the tar
    std::vector<TIndexMember> members;  // in tar order

    bool operator==(const CArchiveIndex&) const = default;
};
