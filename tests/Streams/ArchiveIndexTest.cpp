// CIndexWriter and CIndexReader: the byte form of an archive index survives
// a round trip, and every rule the reader checks refuses bytes that break it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IndexBytes.h"
#include "IndexReader.h"
#include "IndexWriter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The trailing arguments default to a regular file with no link target. The fields a listing
// shows, such as mode, owner and mtime, keep their defaults until Attributes sets them.
TIndexMember Member(std::string name, long long headerOffset, long long headerLength, long long dataLength,
                    char type = '0', std::string link = "")
{
    TIndexMember m;
    m.name = std::move(name);
    m.linkTarget = std::move(link);
    m.headerOffset = headerOffset;
    m.headerLength = headerLength;
    m.dataLength = dataLength;
    m.typeFlag = type;
    return m;
}

// Arguments go in as (where in the compressed file, where in the tar). Nothing here checks them,
// so a test can build pieces that break a rule.
TIndexPiece Piece(long long compressedOffset, long long compressedLength, long long tarOffset, long long tarLength)
{
    TIndexPiece p;
    p.compressedOffset = compressedOffset;
    p.compressedLength = compressedLength;
    p.tarOffset = tarOffset;
    p.tarLength = tarLength;
    // No data lies behind these pieces, so the checksums are made up from the tar position and
    // length. The + 1 keeps the value for a piece at offset 0 from being zero, and the cast keeps
    // the low 32 bits. With a tar length of 4096, dataCrc is 0xA0B0C0D0 ^ 0x1000 = 0xA0B0D0D0.
    p.compressedCrc = static_cast<uint32_t>(0x01020304u * (tarOffset + 1));
    p.dataCrc = static_cast<uint32_t>(0xA0B0C0D0u ^ tarLength);
    return p;
}

// What a listing shows of a member, set to values that differ from field
// to field and from the defaults; mtime before 1970.
void Attributes(TIndexMember& m, int seed)
{
    // The mask keeps the mode within the 07777 the reader accepts. 04755 is 2541, so from seed
    // 2542 on the difference is negative, and its low twelve bits are still a valid mode.
    m.mode = static_cast<unsigned>(04755 - seed) & 07777;
    m.uid = 1000 + seed;
    m.gid = 50 + 2 * seed;
    m.user = "user" + std::to_string(seed);
    // Even seeds leave the group empty, so a zero-length string is written between others that
    // have bytes.
    m.group = seed % 2 == 0 ? "" : "group";
    // Never equal to dataLength for the seeds used here, so a reader that mixed up the two sizes
    // would fail the comparison.
    m.listedSize = m.dataLength + 3 * seed + 1;
    // Seed 0 gives -86400, one day before the epoch. Seed 3 gives 2999913621, already past a
    // signed 32-bit value, so a time narrowed to 32 bits would not survive the round trip.
    m.mtime = -86400 + 1000000007LL * seed;
    m.devMajor = 8 + seed;
    m.devMinor = 3 * seed + 1;
}

// A small gzip archive: three pieces tiling 10240 bytes of tar, a file, a
// symbolic link and a member with a pax header in front of it.
CArchiveIndex Fixture()
{
    CArchiveIndex index;
    index.format = EIndexFormat::gzip;
    index.traits = CArchiveIndex::traitPax | CArchiveIndex::traitAcls;
    index.compressedLength = 3000;
    index.tarLength = 10240;
    // The pieces abut on both sides: compressed 0, 1000, 1900 up to 3000, and tar 0, 4096, 8192 up
    // to 10240. Both ends equal the stated lengths, so a change of one byte is enough to break a
    // rule in the refusal tests.
    index.pieces = {Piece(0, 1000, 0, 4096), Piece(1000, 900, 4096, 4096), Piece(1900, 1100, 8192, 2048)};
    // Data is padded to 512-byte blocks: a.txt takes 512 + 600 bytes, rounded up to 1536, where
    // the link's header starts. The last member's header ends at 3584 and its data at 7584, inside
    // the tar.
    index.members = {Member("a.txt", 0, 512, 600), Member("link", 1536, 512, 0, '2', "a.txt"),
                     Member("dir/long", 2048, 1536, 4000)};
    // Runs after the members exist because Attributes derives listedSize from dataLength.
    for (size_t i = 0; i < index.members.size(); i++)
        Attributes(index.members[i], static_cast<int>(i));
    return index;
}

// The writer may still store the records when deflate is asked for, so tests that depend on the
// coding check the byte at codingAt.
Bytes Written(const CArchiveIndex& index, EIndexCoding coding = EIndexCoding::deflate)
{
    Bytes bytes;
    CIndexWriter::Write(index, bytes, coding);
    return bytes;
}

// Offset in the 48-byte header of the byte that tells how the records are coded. The header itself
// is never deflated, so this offset holds for both codings.
const size_t codingAt = 36;

// Stored records, so that a test can reach a field by its offset.
Bytes Stored(const CArchiveIndex& index) { return Written(index, EIndexCoding::stored); }

// The reader gets exactly the bytes of the vector, so a test shortens or lengthens the input by
// resizing it.
TIndexReadResult ReadBack(const Bytes& bytes) { return CIndexReader::Read(bytes.data(), bytes.size()); }

TEST(ArchiveIndex, RoundTripKeepsLongNamesLinksAndManyMembers)
{
    CArchiveIndex index;
    index.format = EIndexFormat::xz;
    const int count = 5000;
    // Fixed start value, so the names are the same in each run. The generator below takes bits
    // from 16 up because the low bits of such a sequence repeat after short periods.
    uint32_t seed = 1;
    for (int i = 0; i < count; i++) {
        // Names of every length up to 9 KiB, with bytes a C string would
        // lose; letters at random, so that deflate has work to do; pairs
        // that share more leading bytes than a name may take from the one
        // before.
        std::string name = i % 4 < 2 ? std::string(600, 'p') : "";
        name += "d";
        // The number makes each name distinct. Members 0 and 1 still share 600 letters p and the
        // d, well over the 255 bytes a name may take from its predecessor.
        name.append(std::to_string(i)).append(1, '/');
        for (int k = i * 37 % 9000; k > 0; k--)
            name += static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
        // The explicit length of 4 matters: without it, append would stop at the leading zero byte
        // and add nothing.
        name.append("\0\xff\xc3\xa9", 4);
        std::string link;
        if (i % 3 == 0)
            link.append(static_cast<size_t>(i % 700), 'L').append(1, '\xfe');
        // Each member owns a slot of 2048 bytes: 1024 of header and at most 1024 of data, since i
        // % 1025 never exceeds 1024. Member 1024 fills its slot exactly, so the case of a member
        // ending where the next one begins is included.
        index.members.push_back(Member(name, i * 2048LL, 1024, i % 1025, i % 3 == 0 ? '1' : '0', link));
        Attributes(index.members.back(), i);
    }
    // 5000 slots and 1024 bytes more make 10241024. Pieces of 1 MiB then tile it as nine full ones
    // and a last one of 803840 bytes.
    index.tarLength = count * 2048LL + 1024;
    long long pieceTar = 1 << 20;
    for (long long at = 0; at < index.tarLength; at += pieceTar)
        index.pieces.push_back(Piece(at / 3 + 7, at + pieceTar < index.tarLength ? 1000 : 1,
                                     at, std::min(pieceTar, index.tarLength - at)));
    // One byte is left behind the last piece, and the pieces above have gaps between them in the
    // compressed file. The reader accepts both: pieces must tile the tar, but in the compressed
    // file they need only be in order and inside its length.
    index.compressedLength = index.pieces.back().CompressedEnd() + 1;

    for (EIndexCoding coding : {EIndexCoding::stored, EIndexCoding::deflate}) {
        Bytes bytes = Written(index, coding);
        // Without this check, a fallback to stored records would let the deflate pass succeed
        // without decoding anything.
        EXPECT_EQ(bytes[codingAt], static_cast<unsigned char>(coding));
        TIndexReadResult result = ReadBack(bytes);
        ASSERT_TRUE(result.Ok()) << IndexFaultName(result.fault);
        EXPECT_TRUE(result.index == index);
        // The reader reports the checksum it found, which is the last four bytes of the index.
        EXPECT_EQ(result.checksum, indexbytes::Get(bytes.data() + bytes.size() - 4, 4));
    }
}

// The stated sizes: 48 bytes of header, 40 per piece, 92 per member plus
// its strings, 4 of checksum; an empty tar has no pieces and no members,
// and no records to deflate.
TEST(ArchiveIndex, StoredSizesAreTheStatedOnes)
{
    CArchiveIndex empty;
    Bytes bytes = Written(empty);
    // 48 bytes of header and 4 of checksum, though deflate was asked for: with no records, no
    // deflate stream is written either.
    EXPECT_EQ(bytes.size(), 52u);
    EXPECT_TRUE(ReadBack(bytes).Ok());
    CArchiveIndex fixture = Fixture();
    // Names, then the one link target, the three users and the one group that is not empty. Names
    // count in full because no two neighbours begin with the same letter. The sum is 42, so the
    // records take 120 + 276 + 42 = 438 bytes and the stored index 490.
    const size_t strings = (5 + 4 + 8) + 5 + (5 + 5 + 5) + 5;
    EXPECT_EQ(Stored(fixture).size(), 48u + 3 * 40 + 3 * 92 + strings + 4);
    EXPECT_EQ(CIndexWriter::RecordsSize(fixture), 3u * 40 + 3 * 92 + strings);
    EXPECT_TRUE(ReadBack(Stored(fixture)).index == fixture);
}

// Deflate shrinks the records of an index (mostly names and zeros), but a
// record that deflates beyond what a reader believes is stored instead, so
// that every index the writer makes can be read.
TEST(ArchiveIndex, DeflatesWhatAReaderWillBelieve)
{
    CArchiveIndex index = Fixture();
    Bytes deflated = Written(index);
    EXPECT_EQ(deflated[codingAt], static_cast<unsigned char>(EIndexCoding::deflate));
    EXPECT_LT(deflated.size(), Stored(index).size());

    // A mebibyte of one letter deflates to about a thousandth of its size, more than maxExpansion
    // lets a reader accept, so the writer has to fall back.
    index.members[2].name.assign(1 << 20, 'n');
    Bytes bytes = Written(index);
    EXPECT_EQ(bytes[codingAt], static_cast<unsigned char>(EIndexCoding::stored));
    TIndexReadResult result = ReadBack(bytes);
    ASSERT_TRUE(result.Ok()) << IndexFaultName(result.fault);
    EXPECT_TRUE(result.index == index);
}

// Rewrites the checksum after a change, so that the rule under test, not
// the checksum, is what refuses the bytes.
void Reseal(Bytes& bytes) { CIndexWriter::Seal(bytes.data(), bytes.size()); }

const size_t pieceCountAt = 12;
const size_t memberCountAt = 16;
const size_t recordsLengthAt = 40;
// The three piece records come first, which puts the members at 168. Their fixed fields lie in
// columns, so a field's offset is three times the bytes per member of the fields before it: the
// strings begin 276 bytes in.
const size_t firstMemberAt = 48 + 3 * 40;
// In the fixture's member columns (three members): the first member's
// mode and string lengths, and the first name.
const size_t modeAt = 3 * 72, nameLengthAt = 3 * 76, linkLengthAt = nameLengthAt + 12,
             userLengthAt = linkLengthAt + 12, nameAt = 3 * 92;

// A fault put into the model before writing. This works because the writer does not refuse such a
// model; the rules are enforced when the bytes are read.
struct TModelCase
{
    const char* label;
    std::function<void(CArchiveIndex&)> mutate;
    EIndexFault fault;
};

TEST(ArchiveIndex, RefusesAModelThatBreaksARule)
{
    // Where a change breaks more than one rule, the fault listed is the one the reader reports.
    // The inserted piece of no tar bytes also overlaps its successor in the compressed file, yet
    // comes back as pieceEmpty. Many values miss by the least possible: 1900 + 1101 is one past
    // 3000, and 10240 - 3584 + 1 is one byte more than fits behind the last header.
    const TModelCase cases[] = {
        {"pieces overlap in the file", [](CArchiveIndex& i) { i.pieces[1].compressedOffset = 999; },
         EIndexFault::pieceOrder},
        {"piece past the compressed length", [](CArchiveIndex& i) { i.pieces[2].compressedLength = 1101; },
         EIndexFault::pieceOutside},
        {"gap between pieces in the tar", [](CArchiveIndex& i) { i.pieces[1].tarOffset = 4097; },
         EIndexFault::pieceTiling},
        {"pieces overlap in the tar", [](CArchiveIndex& i) { i.pieces[1].tarLength = 4097; },
         EIndexFault::pieceTiling},
        {"pieces end short of the tar", [](CArchiveIndex& i) { i.tarLength = 10752; }, EIndexFault::pieceTiling},
        {"pieces reach past the tar", [](CArchiveIndex& i) { i.pieces[2].tarLength = 2560; },
         EIndexFault::pieceTiling},
        {"first piece not at 0", [](CArchiveIndex& i) { i.pieces.erase(i.pieces.begin()); },
         EIndexFault::pieceTiling},
        {"no pieces for a tar", [](CArchiveIndex& i) { i.pieces.clear(); }, EIndexFault::pieceTiling},
        {"piece of no compressed bytes", [](CArchiveIndex& i) { i.pieces[0].compressedLength = 0; },
         EIndexFault::pieceEmpty},
        {"piece of no tar bytes",
         [](CArchiveIndex& i) { i.pieces.insert(i.pieces.begin() + 1, Piece(1000, 1, 4096, 0)); },
         EIndexFault::pieceEmpty},
        {"member outside the tar", [](CArchiveIndex& i) { i.members[2].dataLength = 10240 - 3584 + 1; },
         EIndexFault::memberOutside},
        {"member header outside the tar", [](CArchiveIndex& i) { i.members.push_back(Member("x", 10240, 512, 0)); },
         EIndexFault::memberOutside},
        {"members overlap", [](CArchiveIndex& i) { i.members[1].headerOffset = 1024; }, EIndexFault::memberOrder},
        {"members out of order", [](CArchiveIndex& i) { std::swap(i.members[0], i.members[2]); },
         EIndexFault::memberOrder},
        {"header off a block", [](CArchiveIndex& i) { i.members[1].headerOffset = 1600; },
         EIndexFault::memberAlignment},
        {"header length off a block", [](CArchiveIndex& i) { i.members[0].headerLength = 500; },
         EIndexFault::memberAlignment},
        {"no header", [](CArchiveIndex& i) { i.members[0].headerLength = 0; }, EIndexFault::memberAlignment},
        {"value beyond 2^60", [](CArchiveIndex& i) { i.members[2].dataLength = CArchiveIndex::maxValue + 1; },
         EIndexFault::valueTooLarge},
        {"negative value", [](CArchiveIndex& i) { i.pieces[0].compressedOffset = -1; },
         EIndexFault::valueTooLarge},
        {"tar length beyond 2^60", [](CArchiveIndex& i) { i.tarLength = CArchiveIndex::maxValue + 512; },
         EIndexFault::valueTooLarge},
        {"mode beyond 07777", [](CArchiveIndex& i) { i.members[1].mode = 010000; }, EIndexFault::valueTooLarge},
        {"unknown trait", [](CArchiveIndex& i) { i.traits = 32; }, EIndexFault::badFormat},
    };
    // The unchanged fixture must be accepted first, or the refusals below would prove nothing
    // about the changes.
    ASSERT_TRUE(ReadBack(Written(Fixture())).Ok());
    for (const TModelCase& c : cases) {
        CArchiveIndex index = Fixture();
        c.mutate(index);
        TIndexReadResult result = ReadBack(Written(index));
        // Comparing names makes a failure readable. The std::string is needed so that text is
        // compared, not two pointers.
        EXPECT_EQ(IndexFaultName(result.fault), std::string(IndexFaultName(c.fault))) << c.label;
        // A caller that overlooks the fault must find a default index, not the part read before
        // the rule was broken.
        EXPECT_TRUE(result.index == CArchiveIndex()) << c.label << ": a refused index leaks its contents";
    }
}

// A fault put into the written bytes, for damage that a model cannot express. The reseal flag is
// false where the checksum is what should refuse, and where fewer than the 52 bytes of an empty
// index remain.
struct TBytesCase
{
    const char* label;
    std::function<void(Bytes&)> mutate;
    bool reseal;
    EIndexFault fault;
};

// Each case's change of original, resealed when it says so, is refused
// for the rule it names.
template <size_t n>
void ExpectRefused(const Bytes& original, const TBytesCase (&cases)[n])
{
    for (const TBytesCase& c : cases) {
        // Each case starts from its own copy, so changes do not add up. Resealing has to follow
        // the change, since the checksum covers the changed bytes.
        Bytes bytes = original;
        c.mutate(bytes);
        if (c.reseal)
            Reseal(bytes);
        TIndexReadResult result = ReadBack(bytes);
        EXPECT_EQ(IndexFaultName(result.fault), std::string(IndexFaultName(c.fault))) << c.label;
    }
}

TEST(ArchiveIndex, RefusesBytesThatBreakARule)
{
    // Counts are little-endian, so setting byte memberCountAt + 1 turns 3 members into 259. A
    // count is refused when its fixed fields alone exceed the records: behind the pieces 438 - 120
    // = 318 bytes remain, and four members need 368.
    const TBytesCase cases[] = {
        {"a name byte flipped", [](Bytes& b) { b[firstMemberAt + nameAt] ^= 0x20; }, false, EIndexFault::badChecksum},
        {"the checksum flipped", [](Bytes& b) { b.back() ^= 1; }, false, EIndexFault::badChecksum},
        {"the end cut", [](Bytes& b) { b.resize(b.size() - 1); }, false, EIndexFault::badChecksum},
        {"the last user cut", [](Bytes& b) { b.erase(b.end() - 6, b.end() - 4); }, true, EIndexFault::badRecords},
        {"the last user cut, records length too",
         [](Bytes& b) {
             // The last four bytes are the checksum, so this removes the final two bytes of the
             // records.
             b.erase(b.end() - 6, b.end() - 4);
             // With the stated length lowered too, the length check passes and the shortage shows
             // only when the strings are read, hence truncated instead of badRecords.
             indexbytes::PutAt(&b[recordsLengthAt], indexbytes::Get(&b[recordsLengthAt], 8) - 2, 8);
         },
         true, EIndexFault::truncated},
        {"a byte too many",
         [](Bytes& b) {
             // The extra byte goes in ahead of the checksum and is counted in the length, so it is
             // noticed only once the last member has been read and a byte remains.
             b.insert(b.end() - 4, 'x');
             indexbytes::PutAt(&b[recordsLengthAt], indexbytes::Get(&b[recordsLengthAt], 8) + 1, 8);
         },
         true, EIndexFault::trailingBytes},
        {"one member too few", [](Bytes& b) { b[memberCountAt] = 2; }, true, EIndexFault::trailingBytes},
        {"one member too many", [](Bytes& b) { b[memberCountAt] = 4; }, true, EIndexFault::countTooLarge},
        {"members beyond the bytes", [](Bytes& b) { b[memberCountAt + 1] = 1; }, true, EIndexFault::countTooLarge},
        {"4 billion pieces", [](Bytes& b) { indexbytes::PutAt(&b[pieceCountAt], 0xFFFFFFFFu, 4); }, true,
         EIndexFault::countTooLarge},
        {"a name longer than the bytes",
         [](Bytes& b) { indexbytes::PutAt(&b[firstMemberAt + nameLengthAt], 0xFFFFFFF0u, 4); }, true,
         EIndexFault::truncated},
        {"a link longer than the bytes",
         [](Bytes& b) { indexbytes::PutAt(&b[firstMemberAt + linkLengthAt], 0xFFFFFFFFu, 4); }, true,
         EIndexFault::truncated},
        {"a user longer than the bytes",
         [](Bytes& b) { indexbytes::PutAt(&b[firstMemberAt + userLengthAt], 0x100, 4); }, true,
         EIndexFault::truncated},
        {"mode beyond 07777", [](Bytes& b) { indexbytes::PutAt(&b[firstMemberAt + modeAt], 0xFFFF, 2); }, true,
         EIndexFault::valueTooLarge},
        {"no magic", [](Bytes& b) { b[1] = 'z'; }, true, EIndexFault::badMagic},
        {"version 3", [](Bytes& b) { b[8] = 3; }, true, EIndexFault::badVersion},
        {"unknown format", [](Bytes& b) { b[10] = 5; }, true, EIndexFault::badFormat},
        {"unknown trait", [](Bytes& b) { b[11] = 0x80; }, true, EIndexFault::badFormat},
        {"unknown coding", [](Bytes& b) { b[codingAt] = 2; }, true, EIndexFault::badFormat},
        {"reserved byte set", [](Bytes& b) { b[codingAt + 3] = 1; }, true, EIndexFault::badFormat},
        {"stored records shorter than stated",
         [](Bytes& b) { indexbytes::PutAt(&b[recordsLengthAt], b.size() - 52 + 1, 8); }, true,
         EIndexFault::badRecords},
        {"header alone", [](Bytes& b) { b.resize(51); }, false, EIndexFault::tooShort},
        {"nothing", [](Bytes& b) { b.clear(); }, false, EIndexFault::tooShort},
    };
    // The offsets above hold only for stored records; in a deflated index the same changes would
    // damage the stream instead of a field.
    ExpectRefused(Stored(Fixture()), cases);
}

// Deflated records are decoded into exactly the length stated, which may
// not exceed maxExpansion times the deflated bytes: a stated length is
// refused before anything is allocated for it.
TEST(ArchiveIndex, RefusesDeflatedRecordsThatDoNotDecodeAsStated)
{
    // Makes a change that shifts the stated length by delta. The inner lambda captures delta by
    // value because it runs after the outer call has returned.
    auto statedPlus = [](long long delta) {
        return [delta](Bytes& b) {
            indexbytes::PutAt(&b[recordsLengthAt], indexbytes::Get(&b[recordsLengthAt], 8) + delta, 8);
        };
    };
    // 52 is the header and checksum, so b.size() - 52 is the number of deflated bytes, and the
    // bound case states the first length above what they may expand to. In the last case the
    // length is right, but 200 members need 18400 bytes where 438 are stated.
    const TBytesCase cases[] = {
        {"a byte more stated", statedPlus(1), true, EIndexFault::badRecords},
        {"a byte less stated", statedPlus(-1), true, EIndexFault::badRecords},
        {"a terabyte stated", [](Bytes& b) { indexbytes::PutAt(&b[recordsLengthAt], 1ULL << 40, 8); }, true,
         EIndexFault::badRecords},
        {"more than the bound stated",
         [](Bytes& b) { indexbytes::PutAt(&b[recordsLengthAt], (b.size() - 52) * CIndexWriter::maxExpansion + 1, 8); },
         true, EIndexFault::badRecords},
        {"the deflate stream cut", [](Bytes& b) { b.erase(b.end() - 5); }, true, EIndexFault::badRecords},
        {"a byte behind the deflate stream", [](Bytes& b) { b.insert(b.end() - 4, 0); }, true,
         EIndexFault::badRecords},
        {"no deflated bytes", [](Bytes& b) { b.erase(b.begin() + 48, b.end() - 4); }, true, EIndexFault::badRecords},
        {"a count beyond the stated length", [](Bytes& b) { b[memberCountAt] = 200; }, true,
         EIndexFault::countTooLarge},
    };
    const Bytes deflated = Written(Fixture());
    // Had the writer stored the fixture, these cases would exercise the stored path and not the
    // decoder.
    ASSERT_EQ(deflated[codingAt], static_cast<unsigned char>(EIndexCoding::deflate));
    ExpectRefused(deflated, cases);
}

// A name takes from the one before exactly the leading bytes they share,
// up to 255: no other spelling of the same names is believed.
TEST(ArchiveIndex, RefusesANameSharedOtherwiseThanItsWriterShares)
{
    CArchiveIndex index = Fixture();
    // Now the second name shares four bytes with "a.txt" before it, which is its whole length, so
    // none of its own bytes are stored.
    index.members[1].name = "a.tx";
    const Bytes stored = Stored(index);
    // One byte per member, so sharedAt + 1 is the count of the second name. The first name has no
    // predecessor and its count must be 0.
    const size_t sharedAt = firstMemberAt + 3 * 75;
    ASSERT_EQ(stored[sharedAt + 1], 4);
    const TBytesCase cases[] = {
        {"the first name shares", [&](Bytes& b) { b[sharedAt] = 1; }, true, EIndexFault::nameShared},
        {"more shared than the name before has", [&](Bytes& b) { b[sharedAt + 1] = 6; }, true,
         EIndexFault::nameShared},
        {"fewer shared than match",
         [&](Bytes& b) {
             // Spells the same name another way: three bytes shared and one stored, an x placed
             // right after the five bytes of "a.txt". The second name length goes from 0 to 1 and
             // the records length grows by one, so the lengths agree and the sharing rule is what
             // refuses it.
             b[sharedAt + 1] = 3;
             b[firstMemberAt + nameLengthAt + 4] = 1;
             b.insert(b.begin() + static_cast<std::ptrdiff_t>(firstMemberAt + nameAt + 5), 'x');
             indexbytes::PutAt(&b[recordsLengthAt], indexbytes::Get(&b[recordsLengthAt], 8) + 1, 8);
         },
         true, EIndexFault::nameShared},
    };
    ASSERT_TRUE(ReadBack(stored).index == index);
    ExpectRefused(stored, cases);
}

// The magic is eight bytes long, so seven are too few to tell, even when they match.
TEST(ArchiveIndex, RecognisesItsStartByTheMagic)
{
    Bytes bytes = Written(Fixture());
    EXPECT_TRUE(CIndexReader::StartsIndex(bytes.data(), 8));
    EXPECT_FALSE(CIndexReader::StartsIndex(bytes.data(), 7));
    // Changes the last byte of the magic. The whole index is passed afterwards, so the refusal
    // comes from the content and not from the length.
    bytes[7] = 0;
    EXPECT_FALSE(CIndexReader::StartsIndex(bytes.data(), bytes.size()));
}

}  // namespace
