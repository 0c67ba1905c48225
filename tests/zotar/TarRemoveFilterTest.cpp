// The tar member-removal filter over hand-made archives: what it keeps, what
// it drops, and how it hands blocks and data to the caller.
#include "TarTestHeader.h"
#include "TarTestStream.h"
#include "TrailingIndexCarrier.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tartest;

namespace {

// A sparse member in the old GNU format: four extents in the header, the
// rest in sparse-extension blocks whose byte 504 says whether more follow.
std::string OldGnuSparse(const std::string& name, const std::string& data, int extensionBlocks)
{
    std::string h = Header(name, data.size(), 'S');
    Put(h, 257, std::string(kGnuMagic, 8));
    Put(h, 386, Octal(0, 12) + Octal(data.size(), 12));
    h[482] = extensionBlocks > 0 ? 1 : 0;
    Checksum(h);
    std::string out = h;
    for (int i = 0; i < extensionBlocks; i++) {
        std::string ext = Bytes(kBlock, 'A');
        ext[504] = i + 1 < extensionBlocks ? 1 : 0;
        out += ext;
    }
    return out + Padded(data);
}

// An archive with one member of every shape the filter distinguishes.
TLayout MixedArchive()
{
    TLayout a;
    a << Member("dir/", "", '5') << Member("dir/f0", "") << Member("dir/f1", "x") << Member("dir/f511", Bytes(511))
      << Member("dir/f512", Bytes(512)) << Member("dir/f513", Bytes(513))
      << LongName("dir/" + std::string(300, 'n')) + Member("dir/nnn", Bytes(700))
      << Extension('K', std::string(900, 'k') + '\0') + Member("dir/link", "", '2')
      << Extension('x', PaxRecord("path", "dir/pax name") + PaxRecord("size", "2000")) + Header("dir/pax", 0) +
             Padded(Bytes(2000))
      << OldGnuSparse("dir/sparse", Bytes(1500), 2) << Member("dir/after-sparse", Bytes(20))
      << ZeroBlocks(2) << ZeroBlocks(16);
    return a;
}

struct TChunking
{
    int chunk;
    int buffer;
};

}  // namespace

TEST(TarRemoveRead, RefusesABufferBelowOneBlockWithoutReading)
{
    TFilterRun run(Member("a", "x") + ZeroBlocks(2), {});
    char buffer[kBlock];
    int length = kBlock - 1;
    EXPECT_FALSE(run.filter.Read(buffer, length));
    EXPECT_EQ(EStreamError::errStream, run.filter.GetReadError().type);
    EXPECT_EQ(0, run.filter.GetReadError().code);
    EXPECT_STREQ("ReadTarRemove::Read() requires buffer of at least 512 bytes",
                 run.filter.GetReadError().message.str());
    EXPECT_EQ(0, run.input.ReadCalls());
    EXPECT_EQ(0, run.input.Position());
}

// Without names the output is the input, however the input is chunked and
// whatever room the caller offers.
TEST(TarRemoveRead, PassesEverythingThroughUnchanged)
{
    const TLayout archive = MixedArchive();
    const TChunking cases[] = {{0, 512}, {0, 16384}, {1, 512}, {7, 700}, {509, 4096}, {4099, 16384}, {0, 1 << 20}};
    for (const TChunking& c : cases) {
        SCOPED_TRACE("chunk " + std::to_string(c.chunk) + ", buffer " + std::to_string(c.buffer));
        TFilterRun run(archive.bytes, {"not/there"}, false, true, c.chunk);
        TDrained r = Drain(run.filter, c.buffer);
        EXPECT_EQ(EStreamError::errNone, r.error.type);
        EXPECT_TRUE(r.out == archive.bytes);
        for (int n : r.lengths)
            EXPECT_LE(n, c.buffer);
    }
}

// No call delivers across the start of a member, so each member begins at
// a boundary between two calls.
TEST(TarRemoveRead, NeverDeliversAcrossAMemberBoundary)
{
    const TLayout archive = MixedArchive();
    TFilterRun run(archive.bytes, {});
    TDrained r = Drain(run.filter, 1 << 20);
    std::set<size_t> boundaries = {0};
    size_t at = 0;
    for (int n : r.lengths)
        boundaries.insert(at += static_cast<size_t>(n));
    for (size_t start : archive.starts)
        EXPECT_TRUE(boundaries.count(start)) << "member at " << start;
}

TEST(TarRemoveRead, DeliversAKeptLongNameMemberAsThreeBlocksThenData)
{
    const std::string member = LongName(std::string(200, 'q')) + Member("qqq", Bytes(1000));
    TFilterRun run(member + ZeroBlocks(2), {"other"});
    TDrained r = Drain(run.filter, 4096);
    EXPECT_EQ((std::vector<int>{512, 512, 512, 1024, 512, 512}), r.lengths);
    EXPECT_TRUE(r.out == member + ZeroBlocks(2));
}

// Extension data of several blocks travel as whole blocks, one per call.
TEST(TarRemoveRead, DeliversMultiBlockExtensionDataBlockByBlock)
{
    const std::string name = "deep/" + std::string(1500, 'm');
    const std::string member = LongName(name) + Member("trunc", Bytes(10));
    TFilterRun keep(member + ZeroBlocks(2), {"trunc"}, false, false);
    TDrained kept = Drain(keep.filter, 16384);
    EXPECT_EQ((std::vector<int>{512, 512, 512, 512, 512, 512, 512, 512}), kept.lengths);
    EXPECT_TRUE(kept.out == member + ZeroBlocks(2));

    TFilterRun drop(member + Member("next", "n") + ZeroBlocks(2), {name});
    EXPECT_TRUE(Drain(drop.filter).out == Member("next", "n") + ZeroBlocks(2));
}

TEST(TarRemoveRead, StopAtEndEndsBeforeTheFirstEndBlockAndResumesAfterIt)
{
    const std::string first = Member("a", Bytes(600)) + Member("b", "");
    const std::string second = Member("c", Bytes(3));
    TFilterRun run(first + ZeroBlocks(2) + second + ZeroBlocks(2), {}, true);
    TDrained r = Drain(run.filter);
    EXPECT_TRUE(r.out == first);
    EXPECT_EQ(EStreamError::errNone, r.error.type);

    char buffer[kBlock];
    int length = kBlock;
    EXPECT_FALSE(run.filter.Read(buffer, length)) << "the second end block ends the stream again";
    length = kBlock;
    ASSERT_TRUE(run.filter.Read(buffer, length));
    EXPECT_EQ(std::string(buffer, kBlock), second.substr(0, kBlock));
}

// Only the first 500 bytes make an end block; the rest is passed on as is.
TEST(TarRemoveRead, EndBlockWithTrailingBytesIsStillAnEndBlock)
{
    std::string end = ZeroBlocks(1);
    Put(end, 500, "twelve bytes");
    const std::string archive = Member("a", "x") + end + Member("b", "y") + ZeroBlocks(2);

    TFilterRun stop(archive, {}, true);
    EXPECT_TRUE(Drain(stop.filter).out == Member("a", "x"));

    TFilterRun pass(archive, {"b"}, false);
    TDrained r = Drain(pass.filter);
    EXPECT_TRUE(r.out == Member("a", "x") + end + ZeroBlocks(2));
}

// Concatenated archives: members behind end blocks are still examined.
TEST(TarRemoveRead, DropsMembersAfterEndBlocksWhenNotStoppingThere)
{
    const std::string archive =
        Member("a", "1") + ZeroBlocks(2) + Member("b", Bytes(900)) + Member("c", "3") + ZeroBlocks(2);
    TFilterRun run(archive, {"b"});
    TDrained r = Drain(run.filter);
    EXPECT_TRUE(r.out == Member("a", "1") + ZeroBlocks(2) + Member("c", "3") + ZeroBlocks(2));
}

// A listing shows a volume label and members behind an end-of-archive
// block, which an index of the members does not hold; the traits say so,
// also when such a member is dropped.
TEST(TarRemoveRead, TraitsTellOfWhatAMemberIndexCannotList)
{
    struct TCase
    {
        const char* label;
        std::string archive;
        bool unlisted;
    };
    const TCase cases[] = {
        {"members and end blocks", Member("a", "1") + Member("b", "2") + ZeroBlocks(20), false},
        {"a global pax header", Extension('g', PaxRecord("comment", "x")) + Member("a", "1") + ZeroBlocks(2), false},
        {"a volume label", Header("label", 0, 'V') + Member("a", "1") + ZeroBlocks(2), true},
        {"a member behind end blocks", Member("a", "1") + ZeroBlocks(2) + Member("b", "2") + ZeroBlocks(2), true},
        {"a dropped member behind end blocks", Member("a", "1") + ZeroBlocks(2) + Member("gone", "2"), true},
    };
    for (const TCase& c : cases) {
        TFilterRun run(c.archive, {"gone"});
        Drain(run.filter);
        EXPECT_EQ(run.filter.Traits().unlisted, c.unlisted) << c.label;
    }
}

// Data that end inside a header block are a header cut short; behind an
// end-of-archive block they are data after the archive, passed on as they are.
TEST(TarRemoveRead, TrailingPartialBlock)
{
    const std::string whole = Member("a", Bytes(10)) + Member("b", "");
    for (size_t tail : {size_t(1), size_t(100), size_t(511)}) {
        TFilterRun cut(whole + Bytes(tail, 'z'), {"b"});
        TDrained r = Drain(cut.filter);
        EXPECT_TRUE(r.out == Member("a", Bytes(10)));
        EXPECT_EQ(EStreamError::errStream, r.error.type);
        EXPECT_STREQ("Unexpected end of archive", r.error.message.str());

        TFilterRun trailing(whole + ZeroBlocks(2) + Bytes(tail, 'z'), {"b"});
        r = Drain(trailing.filter);
        EXPECT_TRUE(r.out == Member("a", Bytes(10)) + ZeroBlocks(2) + Bytes(tail, 'z'));
        EXPECT_EQ(EStreamError::errNone, r.error.type) << r.error.message.str();
    }
}

// An archive index behind the marker, as an indexed xz or bzip2 archive
// carries it, never reaches the new data: whatever the edit writes, a new
// index or none, nothing would read the old one again. Bytes that only
// begin like one, and an index of other data, stay data.
TEST(TarRemoveRead, OldArchiveIndexBehindTheMarkerIsDropped)
{
    const std::string tar = Member("a", "x") + Member("b", "y") + ZeroBlocks(2);
    auto carrier = [](long long tarLength) {
        CArchiveIndex index;
        index.format = EIndexFormat::xz;
        index.tarLength = tarLength;
        index.compressedLength = 100;
        TIndexPiece piece;
        piece.compressedLength = 100;
        piece.tarLength = tarLength;
        index.pieces.push_back(piece);
        std::vector<unsigned char> bytes;
        CTrailingIndexCarrier().Build(index, bytes);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string own = carrier(static_cast<long long>(tar.size()));
    const std::string other = carrier(static_cast<long long>(tar.size()) + 512);
    const std::string lookalike = own.substr(0, 20) + Bytes(700, 'z');
    const struct
    {
        const char* label;
        std::string behind;
        bool dropped;
    } cases[] = {
        {"its own index", own, true},
        {"an index of other data", other, false},
        {"the magic and junk", lookalike, false},
    };
    for (const auto& c : cases) {
        TFilterRun run(tar + c.behind, {"b"});
        TDrained r = Drain(run.filter);
        EXPECT_EQ(EStreamError::errNone, r.error.type) << c.label;
        const std::string kept = Member("a", "x") + ZeroBlocks(2);
        EXPECT_TRUE(r.out == (c.dropped ? kept : kept + c.behind)) << c.label;
    }
}

// Which members a name set drops, with and without the parent rule. Names
// end at their first NUL and nowhere else; only '/' separates components;
// leading and trailing '/' do not count.
TEST(TarRemoveRead, DropsMembersByNameAndParents)
{
    const std::vector<std::string> members = {"dir",   "dir/",   "dir/a", "dir/sub/", "dir/sub/b", "./dir/a",
                                              "dirx/a", "Other", "dir\\a", "/dir/abs", "x",        "x ",
                                              "x\t",    "x\n",    "x\r\n"};
    struct TCase
    {
        std::vector<std::string> names;
        bool matchParents;
        std::set<std::string> dropped;
    };
    const TCase cases[] = {
        {{"DIR/A"}, false, {"dir/a"}},
        {{"DIR/A"}, true, {"dir/a"}},
        {{"dir"}, false, {"dir", "dir/"}},
        {{"dir/"}, false, {"dir", "dir/"}},
        {{"dir"}, true, {"dir", "dir/", "dir/a", "dir/sub/", "dir/sub/b", "/dir/abs"}},
        {{"dir//"}, true, {"dir", "dir/", "dir/a", "dir/sub/", "dir/sub/b", "/dir/abs"}},
        {{"dir/sub"}, true, {"dir/sub/", "dir/sub/b"}},
        {{"dir\\a", "other"}, false, {"dir\\a", "Other"}},
        {{"dir\\a"}, true, {"dir\\a"}},
        {{"./dir", "dirx/a"}, true, {"./dir/a", "dirx/a"}},
        {{"/dir/abs"}, true, {"/dir/abs"}},
        {{"x"}, true, {"x"}},
        {{"x "}, true, {"x "}},
        {{"x\t", "X\n"}, true, {"x\t", "x\n"}},
        {{"x\r"}, true, {}},
        {{}, true, {}},
    };
    std::string archive, kept;
    for (const TCase& c : cases) {
        archive.clear();
        kept.clear();
        for (size_t i = 0; i < members.size(); i++) {
            std::string m = Member(members[i], Bytes(i * 300, 'c'));
            archive += m;
            if (!c.dropped.count(members[i]))
                kept += m;
        }
        TFilterRun run(archive + ZeroBlocks(2), c.names, false, c.matchParents);
        TDrained r = Drain(run.filter);
        EXPECT_TRUE(r.out == kept + ZeroBlocks(2)) << "names[0] " << (c.names.empty() ? "" : c.names[0])
                                                   << ", matchParents " << c.matchParents;
    }
}

// The name a member is matched by: prefix and name field of a POSIX header,
// the name field alone where GNU headers keep their times.
TEST(TarRemoveRead, BuildsNamesFromPrefixOnlyInPosixHeaders)
{
    struct TCase
    {
        const char* magic;  // 8 bytes
        std::string prefix;
        std::string name;
        std::string matchedAs;
    };
    const TCase cases[] = {
        {kUstarMagic, "usr/share/doc", "README", "usr/share/doc/README"},
        {kUstarMagic, "usr/share/doc/", "README", "usr/share/doc/README"},
        {kUstarMagic, "", "README", "README"},
        {kGnuMagic, std::string("15310474072\0" "15310474072", 23), "top/f", "top/f"},
        {"\0\0\0\0\0\0\0", "", "v7/file", "v7/file"},
    };
    for (const TCase& c : cases) {
        std::string h = Header(c.name, 4, '0', c.prefix);
        Put(h, 257, std::string(c.magic, 8));
        Checksum(h);
        const std::string member = h + Padded("data");
        TFilterRun run(member + Member("next", "n") + ZeroBlocks(2), {c.matchedAs}, false, false);
        EXPECT_TRUE(Drain(run.filter).out == Member("next", "n") + ZeroBlocks(2)) << c.matchedAs;
    }
}

// pax extended headers: which records name and size a member.
TEST(TarRemoveRead, ReadsPaxPathAndSize)
{
    struct TCase
    {
        const char* what;
        std::string records;
        unsigned headerSize;
        size_t dataSize;
        std::string dropName;
        bool dropped;
    };
    const std::string lfName = "odd\nname";
    const TCase cases[] = {
        {"path names the member", PaxRecord("path", "real/name"), 0, 0, "real/name", true},
        {"path hides the header name", PaxRecord("path", "real/name"), 0, 0, "hdr", false},
        {"key case does not matter", PaxRecord("PATH", "real/name"), 0, 0, "real/name", true},
        {"size overrides the field", PaxRecord("size", "1000"), 0, 1000, "hdr", true},
        {"size overrides the field, kept", PaxRecord("size", "1000"), 0, 1000, "other", false},
        {"size 0 overrides the field", PaxRecord("size", "0"), 700, 0, "hdr", true},
        {"size 0 overrides the field, kept", PaxRecord("size", "0"), 700, 0, "other", false},
        {"empty size withdraws a size", PaxRecord("size", "1000") + PaxRecord("size", ""), 700, 700, "hdr", true},
        {"length too long", "99 path=real/name\n", 0, 0, "real/name", false},
        {"length too short", "12 path=real/name\n", 0, 0, "hdr", true},
        {"broken record, then a good one", "5 path=x\n" + PaxRecord("path", "real/name"), 0, 0, "real/name", true},
        {"value with a line feed", PaxRecord("path", lfName), 0, 0, lfName, true},
        {"value with trailing blanks", PaxRecord("mtime", "1") + PaxRecord("path", "p  "), 0, 0, "p  ", true},
        {"empty path falls back", PaxRecord("path", "real/name") + PaxRecord("path", ""), 0, 0, "hdr", true},
        {"sparse name wins after path", PaxRecord("path", "a") + PaxRecord("GNU.sparse.name", "real"), 0, 0, "real",
         true},
        {"sparse name wins before path", PaxRecord("gnu.SPARSE.name", "real") + PaxRecord("path", "a"), 0, 0, "real",
         true},
        {"sparse name hides path", PaxRecord("GNU.sparse.name", "real") + PaxRecord("path", "a"), 0, 0, "a", false},
        {"records over several blocks", PaxRecord("comment", std::string(1400, 'c')) + PaxRecord("path", "far"), 0, 0,
         "far", true},
        {"other keys ignored", PaxRecord("linkpath", "real/name") + PaxRecord("GNU.sparse.size", "99999"), 5, 5,
         "hdr", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string member = Extension('x', c.records) + Header("hdr", c.headerSize) + Padded(Bytes(c.dataSize));
        const std::string next = Member("next", Bytes(30));
        TFilterRun run(member + next + ZeroBlocks(2), {c.dropName}, false, false);
        TDrained r = Drain(run.filter);
        EXPECT_EQ(EStreamError::errNone, r.error.type);
        EXPECT_TRUE(r.out == (c.dropped ? next : member + next) + ZeroBlocks(2));
    }
}

// Several extension headers before one member: the last name read wins, and
// all of them stay or go with the member.
TEST(TarRemoveRead, LastExtensionHeaderNamesTheMember)
{
    const std::string lThenX = LongName("long/one") + Extension('x', PaxRecord("path", "pax/one")) + Member("h", "1");
    const std::string xThenL = Extension('x', PaxRecord("path", "pax/two")) + LongName("long/two") + Member("h", "2");
    const std::string kAndL =
        Extension('K', "") + LongName("long/three") + Extension('K', "target") + Member("h", "3");
    const std::string archive = lThenX + xThenL + kAndL + ZeroBlocks(2);
    const std::map<std::string, std::string> cases = {
        {"pax/one", xThenL + kAndL}, {"long/one", lThenX + xThenL + kAndL}, {"long/two", lThenX + kAndL},
        {"pax/two", lThenX + xThenL + kAndL}, {"long/three", lThenX + xThenL},
    };
    for (const auto& [name, kept] : cases) {
        TFilterRun run(archive, {name});
        EXPECT_TRUE(Drain(run.filter).out == kept + ZeroBlocks(2)) << name;
    }
}

// The binary size form: read big-endian, delivered with its top bit intact.
TEST(TarRemoveRead, ReadsABase256SizeAndKeepsItsTopBit)
{
    std::string h = Header("bin", 0);
    Put(h, 124, Base256(1000, 12));
    Checksum(h);
    const std::string member = h + Padded(Bytes(1000));
    const std::string next = Member("next", "n");

    TFilterRun keep(member + next + ZeroBlocks(2), {"next"});
    TDrained kept = Drain(keep.filter);
    ASSERT_TRUE(kept.out == member + ZeroBlocks(2));
    EXPECT_EQ(0x80, static_cast<unsigned char>(kept.out[124]));

    TFilterRun drop(member + next + ZeroBlocks(2), {"bin"});
    EXPECT_TRUE(Drain(drop.filter).out == next + ZeroBlocks(2));
}

// Old GNU sparse members carry extension blocks not counted in their size.
TEST(TarRemoveRead, KeepsOrDropsOldGnuSparseExtensionBlocksWithTheirMember)
{
    const std::string next = Member("next", Bytes(40));
    for (int blocks : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(blocks) + " extension blocks");
        const std::string sparse = OldGnuSparse("sp", Bytes(1100), blocks);
        const std::string withName = LongName("long/sp") + OldGnuSparse("sp", Bytes(600), blocks);
        const std::string archive = sparse + withName + next + ZeroBlocks(2);

        TFilterRun keep(archive, {}, false, true, 3);
        TDrained kept = Drain(keep.filter, 512);
        EXPECT_TRUE(kept.out == archive);

        TFilterRun drop(archive, {"sp", "long/sp"});
        EXPECT_TRUE(Drain(drop.filter).out == next + ZeroBlocks(2));
    }
}

// Byte 482 is part of the prefix in a POSIX header: it means nothing there.
TEST(TarRemoveRead, ReadsByte482AsSparseFlagOnlyForSparseHeaders)
{
    const std::string prefix = std::string(154, 'p');  // reaches past offset 482
    const std::string member = Header("f", 3, '0', prefix) + Padded("abc");
    const std::string next = Member("next", "n");
    TFilterRun run(member + next + ZeroBlocks(2), {prefix + "/f"}, false, false);
    EXPECT_TRUE(Drain(run.filter).out == next + ZeroBlocks(2));
}

TEST(TarRemoveRead, DropsExtensionHeadersWithTheirMember)
{
    const std::string member =
        Extension('x', PaxRecord("path", "x/y")) + LongName("gone") + Extension('K', "t\0") + Member("gone", Bytes(5));
    TFilterRun run(Member("a", "") + member + Member("b", "") + ZeroBlocks(2), {"gone"});
    EXPECT_TRUE(Drain(run.filter).out == Member("a", "") + Member("b", "") + ZeroBlocks(2));
}

// A failure of the input reaches the caller as the input's own record,
// wherever in a member it happens.
TEST(TarRemoveRead, TakesOverTheInputsErrorRecord)
{
    const std::string archive = LongName("long") + Member("long", Bytes(5000)) + Member("b", "x") + ZeroBlocks(2);
    const EStreamError failure(EStreamError::errOS, 5, "Input/output error (5)");
    for (long long at : {0LL, 300LL, 512LL, 700LL, 1536LL, 3000LL, 6700LL, 7200LL}) {
        for (bool drop : {false, true}) {
            TFilterRun run(archive, {drop ? "long" : "none"});
            run.input.FailAt(at, failure);
            TDrained r = Drain(run.filter, 4096);
            EXPECT_EQ(EStreamError::errOS, r.error.type) << "at " << at;
            EXPECT_EQ(5, r.error.code);
            EXPECT_STREQ("Input/output error (5)", r.error.message.str());
            EXPECT_TRUE(archive.compare(0, r.out.size(), r.out) == 0 || drop);
        }
    }
}
