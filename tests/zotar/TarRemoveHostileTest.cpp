// The tar filter on damaged and hostile archives: cut streams, absurd sizes,
// oversized extension headers, and members of many gigabytes.
#include "TarTestHeader.h"
#include "TarTestStream.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tartest;

namespace {

const long long kNineGiB = 9LL << 30;

std::string WithSize(std::string header, const std::string& sizeField)
{
    Put(header, 124, sizeField);
    Checksum(header);
    return header;
}

void ExpectStreamError(const TDrained& r, const char* message)
{
    EXPECT_EQ(EStreamError::errStream, r.error.type);
    EXPECT_EQ(0, r.error.code);
    EXPECT_STREQ(message, r.error.message.str());
}

}  // namespace

// Extension data is held in memory until the member's header is read, so
// its size is checked before a byte of it is read.
TEST(TarRemoveHostile, RefusesOversizedExtensionDataBeforeReadingIt)
{
    struct TCase
    {
        const char* what;
        std::string header;
    };
    const TCase cases[] = {
        {"pax header of 2^62 bytes", WithSize(Header("PaxHeaders/x", 0, 'x'), Base256(1ULL << 62, 12))},
        {"long name of 16 MiB + 1", Header("././@LongLink", (16u << 20) + 1, 'L')},
        {"long link of 4 GiB", Header("././@LongLink", 4ULL << 30, 'K')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFilterRun run(c.header + Bytes(4 * kBlock), {});
        TDrained r = Drain(run.filter);
        ExpectStreamError(r, "Extended header too large");
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(kBlock, run.input.Position());
    }
}

// Many small extension headers before one member add up to the same limit.
TEST(TarRemoveHostile, LimitsTheExtensionHeadersOfOneMember)
{
    std::string archive;
    const std::string k = Extension('K', "t");
    for (long long held = 0; held <= CStreamFilterReadTarRemove::maxExtensionBytes; held += k.size())
        archive += k;
    TFilterRun run(archive + Member("m", "") + ZeroBlocks(2), {});
    TDrained r = Drain(run.filter);
    ExpectStreamError(r, "Extended header too large");
    EXPECT_TRUE(r.out.empty());
}

// Sizes that are negative or cannot be padded to whole blocks mark a damaged
// archive; nothing of the member is delivered.
TEST(TarRemoveHostile, RefusesNegativeAndAbsurdSizes)
{
    std::string negative = Base256(0, 12);
    for (char& c : negative)
        c = static_cast<char>(0xff);  // -1 in the two's complement form
    const std::string tooWide = std::string("\x80\0\0\0\x80", 5) + std::string(7, '\0');  // 2^63
    const std::string cases[] = {
        WithSize(Header("neg", 0), negative),
        WithSize(Header("wide", 0), tooWide),
        WithSize(Header("max", 0), Base256(LLONG_MAX, 12)),
        WithSize(Header("max", 0), Base256(LLONG_MAX - 510, 12)),
        WithSize(Header("PaxHeaders/x", 0, 'x'), negative),
        Extension('x', PaxRecord("size", "-5")) + Header("m", 0),
        Extension('x', PaxRecord("size", "12abc")) + Header("m", 0),
        Extension('x', PaxRecord("size", "99999999999999999999")) + Header("m", 0),
    };
    for (const std::string& member : cases) {
        for (bool drop : {false, true}) {
            TFilterRun run(Member("first", "1") + member + Bytes(kBlock) + ZeroBlocks(2), {drop ? "m" : "first"});
            TDrained r = Drain(run.filter);
            ExpectStreamError(r, "Invalid size in tar header");
            EXPECT_LE(r.out.size(), static_cast<size_t>(2 * kBlock));
        }
    }
}

// The largest size that pads to whole blocks is accepted; the data then
// simply are not there.
TEST(TarRemoveHostile, LargestSizeEndsAsACutArchive)
{
    const std::string member = WithSize(Header("max", 0), Base256(LLONG_MAX - 511, 12));
    for (bool drop : {false, true}) {
        TFilterRun run(member + Bytes(3000), {drop ? "max" : "other"});
        ExpectStreamError(Drain(run.filter), "Unexpected end of archive");
    }
}

// An archive cut at any byte: a clean end where a header would start (a
// partial header block included), otherwise an error; never a crash.
TEST(TarRemoveHostile, ReportsAnArchiveCutInsideAMember)
{
    std::string sparse = Header("sp", 600, 'S');
    Put(sparse, 257, std::string(kGnuMagic, 8));
    sparse[482] = 1;
    Checksum(sparse);
    std::string ext1 = Bytes(kBlock, 'E'), ext2 = Bytes(kBlock, 'F');
    ext1[504] = 1;
    ext2[504] = 0;
    TLayout a;
    a << Member("a", Bytes(1000)) << LongName("long/sp") + sparse + ext1 + ext2 + Padded(Bytes(600))
      << Extension('x', PaxRecord("comment", std::string(700, 'c')) + PaxRecord("size", "513")) + Header("p", 0) +
             Padded(Bytes(513))
      << Member("e", "") << ZeroBlocks(1) << ZeroBlocks(1) << "";
    const std::string& archive = a.bytes;

    std::vector<size_t> cuts;
    for (size_t b = 0; b <= archive.size(); b += kBlock)
        for (size_t c : {b - 1, b, b + 1, b + 256})
            if (c <= archive.size())
                cuts.push_back(c);
    for (size_t cut : cuts) {
        size_t header = 0;  // start of the member the cut falls into
        for (size_t s : a.starts)
            if (s <= cut)
                header = s;
        // The data may end at a header position, or anywhere behind the
        // first end-of-archive block, where a partial block is passed on as
        // it is; anywhere else the archive is cut.
        const size_t endBlock = archive.size() - 2 * kBlock;
        const bool cleanEnd = cut == header || cut >= endBlock + kBlock;
        const size_t cleanOut = cut > endBlock + kBlock ? cut : header;
        for (bool drop : {false, true}) {
            for (int chunk : {0, 7}) {
                TFilterRun run(archive.substr(0, cut), {drop ? "a" : "x", drop ? "long/sp" : "x", drop ? "p" : "x"},
                               false, true, chunk);
                TDrained r = Drain(run.filter, 1000);
                SCOPED_TRACE("cut at " + std::to_string(cut) + (drop ? ", dropping" : ", keeping"));
                if (cleanEnd) {
                    EXPECT_EQ(EStreamError::errNone, r.error.type) << r.error.message.str();
                    if (!drop) {
                        EXPECT_TRUE(r.out == archive.substr(0, cleanOut));
                    }
                } else {
                    ExpectStreamError(r, "Unexpected end of archive");
                    EXPECT_TRUE(archive.compare(0, r.out.size(), r.out) == 0 || drop);
                }
            }
        }
    }
}

// After a failure no block read ahead for the member is delivered.
TEST(TarRemoveHostile, DeliversNothingOfAFailedMemberLater)
{
    const std::string member = LongName("long") + Header("long", 0);
    TFilterRun run(member.substr(0, 2 * kBlock + 100), {});
    ExpectStreamError(Drain(run.filter), "Unexpected end of archive");
    char buffer[kBlock];
    int length = kBlock;
    EXPECT_FALSE(run.filter.Read(buffer, length));
}

// Members over 8 GiB, sized in base-256 or by a pax record: kept they pass
// whole, dropped they are skipped with one Skip on the input.
TEST(TarRemoveHostile, PassesAndSkipsMembersOverEightGiB)
{
    const std::string next = Member("next", Bytes(100));
    const std::string heads[] = {
        WithSize(Header("big", 0), Base256(kNineGiB + 3, 12)),
        Extension('x', PaxRecord("size", std::to_string(kNineGiB + 3))) + Header("big", 0),
    };
    for (const std::string& head : heads) {
        const long long padded = kNineGiB + kBlock;
        {
            FnStringCollection names;
            CTarTestStream input(head);
            input.AppendFiller(padded);
            input.Append(next + ZeroBlocks(2));
            CStreamFilterReadTarRemove filter(&input, names, false, true);
            std::vector<char> buffer(1 << 20);
            long long total = 0;
            std::string headOut, tail;
            for (;;) {
                int length = static_cast<int>(buffer.size());
                if (!filter.Read(buffer.data(), length))
                    break;
                if (total < static_cast<long long>(head.size()))
                    headOut.append(buffer.data(), static_cast<size_t>(length));
                else if (total >= static_cast<long long>(head.size()) + padded)
                    tail.append(buffer.data(), static_cast<size_t>(length));
                total += length;
            }
            EXPECT_EQ(EStreamError::errNone, filter.GetReadError().type);
            EXPECT_EQ(static_cast<long long>(head.size() + next.size() + 2 * kBlock) + padded, total);
            EXPECT_TRUE(headOut == head);
            EXPECT_TRUE(tail == next + ZeroBlocks(2));
        }
        {
            FnStringCollection names;
            names.AddString("big");
            CTarTestStream input(Member("first", "") + head);
            input.AppendFiller(padded);
            input.Append(next + ZeroBlocks(2));
            CStreamFilterReadTarRemove filter(&input, names, false, true);
            TDrained r = Drain(filter);
            EXPECT_EQ(EStreamError::errNone, r.error.type);
            EXPECT_TRUE(r.out == Member("first", "") + next + ZeroBlocks(2));
            EXPECT_EQ(1, input.SkipCalls());
        }
    }
}

// Extension headers followed by an end-of-archive block describe a member
// that is not there; taking the zero block as its header would hide
// everything behind it.
TEST(TarRemoveHostile, EndBlockAfterExtensionHeaders)
{
    const std::string cases[] = {
        LongName("gone") + ZeroBlocks(2),
        Extension('x', PaxRecord("path", "gone")) + ZeroBlocks(2) + Member("after", "data"),
        Extension('K', "target") + ZeroBlocks(1),
    };
    for (const std::string& archive : cases) {
        for (const char* name : {"gone", "other"}) {
            TFilterRun run(Member("first", "1") + archive, {name});
            TDrained r = Drain(run.filter);
            ExpectStreamError(r, "Unexpected end of archive");
        }
    }
}
