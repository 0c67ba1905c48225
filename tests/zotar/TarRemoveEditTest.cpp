// The tar filter's checks on what it passes: header checksums, the data
// behind the end of the archive, kept hard links to dropped members, and
// what it tells an observer.
#include "TarTestHeader.h"
#include "TarTestStream.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tartest;

namespace {

// The checksum field written as the given sum, with sum taken over the
// block with the field blank, plus delta.
std::string WithChecksum(std::string block, const char* format, bool signedSum, int delta = 0)
{
    Put(block, 148, std::string(8, ' '));
    long sum = delta;
    for (char c : block)
        sum += signedSum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
    char field[16];
    snprintf(field, sizeof field, format, static_cast<unsigned long>(sum));
    Put(block, 148, std::string(field, 8));
    return block;
}

const char kCanonical[] = "%06lo\0 ";

class CRecorder : public IMemberObserver
{
public:
    void MemberRemoved(const Estring& name) override { events += "-" + std::string(name.str()) + "|"; }
    void MemberKept(const Estring& name) override { events += "+" + std::string(name.str()) + "|"; }
    std::string events;
};

}  // namespace

TEST(TarRemoveEdit, ChecksumMatchesUnsignedAndSignedSums)
{
    std::string high = Header("\xe9t\xe9", 0);
    Put(high, 265, "\xff\xfe\xfd");  // owner name bytes above 127
    struct TCase
    {
        const char* what;
        std::string block;
        bool matches;
    };
    const TCase cases[] = {
        {"as the builder writes it", Header("a", 5), true},
        {"six digits, NUL, blank", WithChecksum(Header("a", 5), kCanonical, false), true},
        {"seven digits and a blank", WithChecksum(Header("a", 5), "%07lo ", false), true},
        {"leading blanks", WithChecksum(Header("a", 5), "  %05lo ", false), true},
        {"one off", WithChecksum(Header("a", 5), kCanonical, false, 1), false},
        {"signed sum of high bytes", WithChecksum(high, kCanonical, true), true},
        {"unsigned sum of high bytes", WithChecksum(high, kCanonical, false), true},
        {"signed sum one off", WithChecksum(high, kCanonical, true, -1), false},
        {"blank field", [] { std::string b = Header("a", 5); Put(b, 148, "        "); return b; }(), false},
        {"letters in the field", [] { std::string b = Header("a", 5); Put(b, 148, "12x4567 "); return b; }(), false},
        {"all zero", ZeroBlocks(1), false},
        {"text", Bytes(kBlock, 'A'), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.matches, CStreamFilterReadTarRemove::ChecksumMatches(c.block.data())) << c.what;
}

// Every header's checksum is verified; behind an end-of-archive block a
// block that is no header ends the archive, and all that follows it passes
// through as it is (unless the filter stops at the end block).
TEST(TarRemoveEdit, ChecksumsAndDataBehindTheEnd)
{
    auto broken = [](std::string block) {
        block[0] = static_cast<char>(block[0] + 1);  // the sum no longer fits
        return block;
    };
    const std::string a = Member("a", Bytes(700)), b = Member("b", "b");
    std::string badSize = Header("s", 0);
    Put(badSize, 124, "zzzzzzzzzzz");
    Checksum(badSize);
    const std::string garbage = Bytes(3 * kBlock, 'G') + "tail";
    struct TCase
    {
        const char* what;
        std::string archive;
        std::vector<std::string> names;
        bool stopAtEnd;
        std::string out;
        const char* error;  // null: a clean end
    };
    const TCase cases[] = {
        {"first header", broken(Header("a", 0)) + b + ZeroBlocks(2), {}, false, "", "Invalid tar header checksum"},
        {"second header", a + broken(Header("b", 1)) + Padded("b") + ZeroBlocks(2), {}, false, a,
         "Invalid tar header checksum"},
        {"header after a long name", a + LongName("long") + broken(Header("long", 0)) + ZeroBlocks(2), {}, false, a,
         "Invalid tar header checksum"},
        {"long name header", a + broken(Header("././@LongLink", 5, 'L')) + Padded("long") + ZeroBlocks(2), {"a"},
         false, "", "Invalid tar header checksum"},
        {"header after a pax header", a + Extension('x', PaxRecord("path", "p")) + broken(Header("p", 0)), {}, false,
         a, "Invalid tar header checksum"},
        {"garbage behind the end", a + ZeroBlocks(2) + garbage, {"a"}, false, ZeroBlocks(2) + garbage, nullptr},
        {"garbage behind the end, stopping", a + ZeroBlocks(2) + garbage, {}, true, a, nullptr},
        {"a member, then garbage", a + ZeroBlocks(2) + b + garbage, {"b"}, false, a + ZeroBlocks(2) + garbage,
         nullptr},
        {"bad header behind the end", a + ZeroBlocks(1) + broken(b) + b, {"b"}, false,
         a + ZeroBlocks(1) + broken(b) + b, nullptr},
        {"long name, then a bad header", ZeroBlocks(1) + LongName("x") + broken(b), {"x", "b"}, false,
         ZeroBlocks(1) + LongName("x") + broken(b), nullptr},
        {"bad size behind the end", ZeroBlocks(1) + badSize + b, {"b"}, false, ZeroBlocks(1) + badSize + b, nullptr},
        {"bad size before the end", badSize + b + ZeroBlocks(2), {"b"}, false, "", "Invalid size in tar header"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int chunk : {0, 7}) {
            TFilterRun run(c.archive, c.names, c.stopAtEnd, true, chunk);
            TDrained r = Drain(run.filter, 4096);
            EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes instead of " << c.out.size();
            EXPECT_STREQ(c.error ? c.error : "", r.error.message.str());
            EXPECT_EQ(c.error ? EStreamError::errStream : EStreamError::errNone, r.error.type);
        }
    }
}

// A kept hard link whose target was dropped stops the pass, whatever names
// the target; a link to a kept member, a symbolic link, or a target that
// comes after the link does not.
TEST(TarRemoveEdit, RefusesAKeptHardLinkToADroppedMember)
{
    auto link = [](const std::string& name, const std::string& target, char type = '1') {
        std::string h = Header(name, 0, type);
        Put(h, 157, target.substr(0, 100));
        Checksum(h);
        return h;
    };
    const std::string t120 = "d/" + std::string(120, 't');
    const std::string f = Member("f", "data"), x = Member("x", "x");
    struct TCase
    {
        const char* what;
        std::string archive;
        std::vector<std::string> names;
        std::string refusal;  // empty: the pass ends cleanly
    };
    const TCase cases[] = {
        {"linkname field", f + link("h", "f") + x, {"f"}, "zotar: cannot remove f: h, which stays, is a hard link to it\n"},
        {"link dropped too", f + link("h", "f") + x, {"f", "h"}, ""},
        {"target kept", f + link("h", "f") + x, {"x"}, ""},
        {"symbolic link", f + link("h", "f", '2') + x, {"f"}, ""},
        {"target after the link", link("h", "f") + f + x, {"f"}, ""},
        {"other case is another name", f + link("h", "F") + x, {"f"}, ""},
        {"slashes around the target", Member("/abs/f", "d") + link("h", "abs/f//"), {"abs"},
         "zotar: cannot remove /abs/f: h, which stays, is a hard link to it\n"},
        {"GNU long link name", LongName(t120) + Member(t120.substr(0, 100), "d") + Extension('K', t120 + '\0') +
                                   link("h\t", t120.substr(0, 100)),
         {"d"}, "zotar: cannot remove " + t120 + ": h\\t, which stays, is a hard link to it\n"},
        {"pax linkpath", Member("p", "d") + Extension('x', PaxRecord("linkpath", "p")) + link("q", "other"), {"p"},
         "zotar: cannot remove p: q, which stays, is a hard link to it\n"},
        {"pax linkpath elsewhere", Member("p", "d") + Extension('x', PaxRecord("linkpath", "o")) + link("q", "p"),
         {"p"}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFilterRun run(c.archive + ZeroBlocks(2), c.names);
        TDrained r = Drain(run.filter);
        EXPECT_EQ(!c.refusal.empty(), run.filter.EditRefused());
        EXPECT_EQ(c.refusal, r.error.message.str());
    }
}

// The observer hears of every member in order, by its full name (long name,
// pax path, sparse name), never of end blocks or data behind the end; the
// end block is noted.
TEST(TarRemoveEdit, TellsTheObserverAndNotesTheEnd)
{
    const std::string archive = Member("dir/", "", '5') + LongName("dir/" + std::string(120, 'l')) +
                                Member("dir/lll", "1") +
                                Extension('x', PaxRecord("path", "pax name ") + PaxRecord("GNU.sparse.name", "sp")) +
                                Member("hdr", "2") + Member("x\n", "3") + ZeroBlocks(2) + Member("late", "4");
    struct TCase
    {
        std::vector<std::string> names;
        bool stopAtEnd;
        std::string events;
    };
    const TCase cases[] = {
        {{}, false, "+dir/|+dir/" + std::string(120, 'l') + "|+sp|+x\n|+late|"},
        {{"DIR"}, false, "-dir/|-dir/" + std::string(120, 'l') + "|+sp|+x\n|+late|"},
        {{"sp", "x\n"}, true, "+dir/|+dir/" + std::string(120, 'l') + "|-sp|-x\n|"},
    };
    for (const TCase& c : cases) {
        TFilterRun run(archive, c.names, c.stopAtEnd);
        CRecorder recorder;
        EXPECT_FALSE(run.filter.EndSeen());
        run.filter.SetObserver(&recorder);
        Drain(run.filter);
        EXPECT_EQ(c.events, recorder.events);
        EXPECT_TRUE(run.filter.EndSeen());
    }
    TFilterRun noEnd(Member("a", "1"), {});
    Drain(noEnd.filter);
    EXPECT_FALSE(noEnd.filter.EndSeen());
}
