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

TIndexPiece Piece(long long compressedOffset, long long compressedLength, long long tarOffset, long long tarLength)
{
    TIndexPiece p;
    p.compressedOffset = compressedOffset;
    p.compressedLength = compressedLength;
    p.tarOffset = tarOffset;
    p.tarLength = tarLength;
    p.compressedCrc = static_cast<uint32_t>(0x01020304u * (tarOffset + 1));
    p.dataCrc = static_cast<uint32_t>(0xA0B0C0D0u ^ tarLength);
    return p;
}

// A small gzip archive: three pieces tiling 10240 bytes of tar, a file, a
// symbolic link and a member with a pax header in front of it.
CArchiveIndex Fixture()
{
    CArchiveIndex index;
    index.format = EIndexFormat::gzip;
    index.compressedLength = 3000;
    index.tarLength = 10240;
    index.pieces = {Piece(0, 1000, 0, 4096), Piece(1000, 900, 4096, 4096), Piece(1900, 1100, 8192, 2048)};
    index.members = {Member("a.txt", 0, 512, 600), Member("link", 1536, 512, 0, '2', "a.txt"),
                     Member("dir/long", 2048, 1536, 4000)};
    return index;
}

Bytes Written(const CArchiveIndex& index)
{
    Bytes bytes;
    CIndexWriter::Write(index, bytes);
    return bytes;
}

TIndexReadResult ReadBack(const Bytes& bytes) { return CIndexReader::Read(bytes.data(), bytes.size()); }

TEST(ArchiveIndex, RoundTripKeepsLongNamesLinksAndManyMembers)
{
    CArchiveIndex index;
    index.format = EIndexFormat::xz;
    const int count = 5000;
    for (int i = 0; i < count; i++) {
        // Names of every length up to 9 KiB, with bytes a C string would lose.
        std::string name = "d";
        name.append(std::to_string(i)).append(1, '/').append(static_cast<size_t>(i * 37 % 9000), 'n');
        name.append("\0\xff\xc3\xa9", 4);
        std::string link;
        if (i % 3 == 0)
            link.append(static_cast<size_t>(i % 700), 'L').append(1, '\xfe');
        index.members.push_back(Member(name, i * 2048LL, 1024, i % 1025, i % 3 == 0 ? '1' : '0', link));
    }
    index.tarLength = count * 2048LL + 1024;
    long long pieceTar = 1 << 20;
    for (long long at = 0; at < index.tarLength; at += pieceTar)
        index.pieces.push_back(Piece(at / 3 + 7, at + pieceTar < index.tarLength ? 1000 : 1,
                                     at, std::min(pieceTar, index.tarLength - at)));
    index.compressedLength = index.pieces.back().CompressedEnd() + 1;

    Bytes bytes = Written(index);
    EXPECT_EQ(bytes.size(), CIndexWriter::Size(index));
    TIndexReadResult result = ReadBack(bytes);
    ASSERT_TRUE(result.Ok()) << IndexFaultName(result.fault);
    EXPECT_TRUE(result.index == index);
    EXPECT_EQ(result.checksum, indexbytes::Get(bytes.data() + bytes.size() - 4, 4));
}

// The stated sizes: 36 bytes of header, 40 per piece, 33 per member plus
// its strings, 4 of checksum; an empty tar has no pieces and no members.
TEST(ArchiveIndex, SizesAreTheStatedOnes)
{
    CArchiveIndex empty;
    Bytes bytes = Written(empty);
    EXPECT_EQ(bytes.size(), 40u);
    EXPECT_TRUE(ReadBack(bytes).Ok());
    CArchiveIndex fixture = Fixture();
    EXPECT_EQ(Written(fixture).size(), 36u + 3 * 40 + 3 * 33 + (5 + 4 + 5 + 8) + 4);
    EXPECT_TRUE(ReadBack(Written(fixture)).index == fixture);
}

// Rewrites the checksum after a change, so that the rule under test, not
// the checksum, is what refuses the bytes.
void Reseal(Bytes& bytes) { CIndexWriter::Seal(bytes.data(), bytes.size()); }

const size_t pieceCountAt = 12;
const size_t memberCountAt = 16;
const size_t firstMemberAt = 36 + 3 * 40;

struct TModelCase
{
    const char* label;
    std::function<void(CArchiveIndex&)> mutate;
    EIndexFault fault;
};

TEST(ArchiveIndex, RefusesAModelThatBreaksARule)
{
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
    };
    ASSERT_TRUE(ReadBack(Written(Fixture())).Ok());
    for (const TModelCase& c : cases) {
        CArchiveIndex index = Fixture();
        c.mutate(index);
        TIndexReadResult result = ReadBack(Written(index));
        EXPECT_EQ(IndexFaultName(result.fault), std::string(IndexFaultName(c.fault))) << c.label;
        EXPECT_TRUE(result.index == CArchiveIndex()) << c.label << ": a refused index leaks its contents";
    }
}

struct TBytesCase
{
    const char* label;
    std::function<void(Bytes&)> mutate;
    bool reseal;
    EIndexFault fault;
};

TEST(ArchiveIndex, RefusesBytesThatBreakARule)
{
    const TBytesCase cases[] = {
        {"a name byte flipped", [](Bytes& b) { b[firstMemberAt + 33] ^= 0x20; }, false, EIndexFault::badChecksum},
        {"the checksum flipped", [](Bytes& b) { b.back() ^= 1; }, false, EIndexFault::badChecksum},
        {"the end cut", [](Bytes& b) { b.resize(b.size() - 1); }, false, EIndexFault::badChecksum},
        {"the last name cut", [](Bytes& b) { b.erase(b.end() - 6, b.end() - 4); }, true, EIndexFault::truncated},
        {"a byte too many", [](Bytes& b) { b.insert(b.end() - 4, 'x'); }, true, EIndexFault::trailingBytes},
        {"one member too few", [](Bytes& b) { b[memberCountAt] = 2; }, true, EIndexFault::trailingBytes},
        {"one member too many", [](Bytes& b) { b[memberCountAt] = 4; }, true, EIndexFault::countTooLarge},
        {"members beyond the bytes", [](Bytes& b) { b[memberCountAt + 1] = 1; }, true, EIndexFault::countTooLarge},
        {"4 billion pieces", [](Bytes& b) { indexbytes::PutAt(&b[pieceCountAt], 0xFFFFFFFFu, 4); }, true,
         EIndexFault::countTooLarge},
        {"a name longer than the bytes",
         [](Bytes& b) { indexbytes::PutAt(&b[firstMemberAt + 24], 0xFFFFFFF0u, 4); }, true, EIndexFault::truncated},
        {"a link longer than the bytes",
         [](Bytes& b) { indexbytes::PutAt(&b[firstMemberAt + 28], 0xFFFFFFFFu, 4); }, true, EIndexFault::truncated},
        {"no magic", [](Bytes& b) { b[1] = 'z'; }, true, EIndexFault::badMagic},
        {"version 2", [](Bytes& b) { b[8] = 2; }, true, EIndexFault::badVersion},
        {"unknown format", [](Bytes& b) { b[10] = 5; }, true, EIndexFault::badFormat},
        {"reserved byte set", [](Bytes& b) { b[11] = 1; }, true, EIndexFault::badFormat},
        {"header alone", [](Bytes& b) { b.resize(39); }, false, EIndexFault::tooShort},
        {"nothing", [](Bytes& b) { b.clear(); }, false, EIndexFault::tooShort},
    };
    for (const TBytesCase& c : cases) {
        Bytes bytes = Written(Fixture());
        c.mutate(bytes);
        if (c.reseal)
            Reseal(bytes);
        TIndexReadResult result = ReadBack(bytes);
        EXPECT_EQ(IndexFaultName(result.fault), std::string(IndexFaultName(c.fault))) << c.label;
    }
}

TEST(ArchiveIndex, RecognisesItsStartByTheMagic)
{
    Bytes bytes = Written(Fixture());
    EXPECT_TRUE(CIndexReader::StartsIndex(bytes.data(), 8));
    EXPECT_FALSE(CIndexReader::StartsIndex(bytes.data(), 7));
    bytes[7] = 0;
    EXPECT_FALSE(CIndexReader::StartsIndex(bytes.data(), bytes.size()));
}

}  // namespace
