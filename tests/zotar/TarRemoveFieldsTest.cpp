// Header fields as the tar filter reads them: numbers, pax records, and the
// parent walk of the name check.
#include "TarTestHeader.h"
#include "TarTestStream.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tartest;

// Both encodings go through one function: octal text, and big-endian binary marked by the top bit
// of the first byte. Text without digits, all NUL or all blank, counts as 0, while anything
// malformed or too large for a long long gives -1.
TEST(TarRemoveFields, FromOctalStrReadsOctalTextAndBase256)
{
    struct TCase
    {
        std::string field;
        long long value;
    };
    // Explicit byte counts keep the embedded NULs, which a plain literal would lose. 1750 octal is
    // 512 + 448 + 40 = 1000. In the 2^63 row the second 0x80 has seven bytes behind it, so it is
    // worth 128 * 2^56, one more than LLONG_MAX.
    const TCase cases[] = {
        {Octal(1000, 12), 1000},
        {std::string("   1750 \0\0\0\0", 12), 1000},       // leading blanks, trailing blank
        {std::string("1750\0xyz\0\0\0\0", 12), 1000},      // what follows the NUL is not looked at
        {std::string("1750xyz\0\0\0\0\0", 12), -1},       // garbage after the digits
        {std::string("000000001758", 12), -1},             // '8' is not octal
        {std::string(12, '\0'), 0},
        {std::string(12, ' '), 0},
        {std::string("zzzzzzzzzzzz", 12), -1},
        {std::string("777777777777", 12), (1LL << 36) - 1},  // 12 digits, no NUL
        {std::string("100000000000", 12), 8LL << 30},
        {Base256(1000, 12), 1000},
        {Base256(9LL << 30, 12), 9LL << 30},
        {Base256(LLONG_MAX, 12), LLONG_MAX},
        {std::string("\x80\0\0\0\x80", 5) + std::string(7, '\0'), -1},  // 2^63
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12), -1},
        {std::string("\xc0\0\0\0\0\0\0\0\0\0\0\x01", 12), -1},
        {std::string(24, '7'), -1},  // 2^72 - 1 in a wide field
    };
    // The first byte is printed as a number because it may be a NUL or a binary marker.
    for (const TCase& c : cases)
        EXPECT_EQ(c.value, CStreamFilterReadTarRemove::FromOctalStr(c.field.data(), static_cast<int>(c.field.size())))
            << "field of " << c.field.size() << " bytes starting " << static_cast<int>(c.field[0]);
}

// Only the width given is looked at.
TEST(TarRemoveFields, FromOctalStrStaysInsideTheField)
{
    const char digits[] = "1234567";
    // No NUL or blank follows the 4, so only the width ends the number: 512 + 128 + 24 + 4 = 668.
    // Reading on would take in the 5.
    EXPECT_EQ(01234, CStreamFilterReadTarRemove::FromOctalStr(digits, 4));
    // An empty field is 0 like a blank one, not the -1 of a malformed one.
    EXPECT_EQ(0, CStreamFilterReadTarRemove::FromOctalStr(digits, 0));
}

// A record is "length key=value" plus a line feed, and the length counts the whole record, its own
// digits included. A record that breaks this is passed over, and good records after it still
// count.
TEST(TarRemoveFields, ReadPaxRecordsTakesPathSparseNameAndSize)
{
    struct TCase
    {
        std::string text;
        std::string name, sparseName;
        // -1 marks a size that is negative, malformed or too large. 0 stands both for no record
        // and for an empty value.
        long long size;
    };
    // "20 path=abcdefghijk" with its line feed is 2 + 1 + 5 + 11 + 1 = 20 bytes. Stated as 19 it
    // ends on the k instead of the line feed, and as 21 it runs past the text, so neither gives a
    // name.
    const TCase cases[] = {
        {PaxRecord("path", "a/b") + PaxRecord("size", "12"), "a/b", "", 12},
        {PaxRecord("Size", "9663676416"), "", "", 9663676416LL},
        {PaxRecord("size", ""), "", "", 0},
        {PaxRecord("size", "-1"), "", "", -1},
        {PaxRecord("size", "1 2"), "", "", -1},
        {PaxRecord("size", "99999999999999999999"), "", "", -1},
        {PaxRecord("size", "9223372036854775807"), "", "", LLONG_MAX},
        {PaxRecord("size", "9223372036854775808"), "", "", -1},
        {PaxRecord("GNU.sparse.name", "s") + PaxRecord("path", "p"), "p", "s", 0},
        {"20 path=abcdefghijk\n", "abcdefghijk", "", 0},
        {"20 path=abcdefghijk", "", "", 0},  // no closing line feed
        {"19 path=abcdefghijk\n", "", "", 0},
        {"21 path=abcdefghijk\n", "", "", 0},
        {"x path=a\n" + PaxRecord("path", "b"), "b", "", 0},
        {"7 path\n" + PaxRecord("path", "c"), "c", "", 0},  // no '='
        {PaxRecord("path", "z") + "8 path=\n", "", "", 0},
        {"\n\n" + PaxRecord("path", "d"), "d", "", 0},
        {"13 path=b\nxy\n", "b\nxy", "", 0},  // one record holding a line feed
        {PaxRecord("path", "a=b c"), "a=b c", "", 0},
        {"3 =\n9 path=q\n", "q", "", 0},
        {"0 path=\n", "", "", 0},
        {"", "", "", 0},
    };
    for (const TCase& c : cases) {
        // A fresh object for each row, since values from the row before would otherwise survive.
        CStreamFilterReadTarRemove::TExtendedInfo info;
        CStreamFilterReadTarRemove::ReadPaxRecords(Estring::FromBytes(c.text.data(), static_cast<int>(c.text.size())),
                                                    info);
        EXPECT_STREQ(c.name.c_str(), info.name.str()) << c.text;
        // The two names are stored apart, whatever the order of their records, so the choice
        // between them is left to the filter.
        EXPECT_STREQ(c.sparseName.c_str(), info.sparseName.str()) << c.text;
        EXPECT_EQ(c.size, info.paxSize) << c.text;
    }
}

// Whether a size record is in force (any size, 0 included, overrides the
// header's field; an empty value withdraws it), and the link target.
TEST(TarRemoveFields, ReadPaxRecordsTakesSizePresenceAndLinkpath)
{
    struct TCase
    {
        std::string text;
        // The size alone cannot tell these cases apart: it is 0 without a record, after "0" and
        // after a withdrawn 12, but only "0" is in force.
        bool hasSize;
        long long size;
        std::string linkName;
    };
    // Keys match in any case but only as a whole, so linkpathx sets nothing. An invalid size stays
    // in force as -1, which lets the filter refuse the member instead of falling back on the
    // header's field.
    const TCase cases[] = {
        {"", false, 0, ""},
        {PaxRecord("size", "0"), true, 0, ""},
        {PaxRecord("size", "12") + PaxRecord("size", ""), false, 0, ""},
        {PaxRecord("size", "") + PaxRecord("size", "7"), true, 7, ""},
        {PaxRecord("SIZE", "-1"), true, -1, ""},
        {PaxRecord("linkpath", "t/x "), false, 0, "t/x "},
        {PaxRecord("LinkPath", "a\nb"), false, 0, "a\nb"},
        {PaxRecord("linkpath", "a") + PaxRecord("linkpath", ""), false, 0, ""},
        {PaxRecord("linkpathx", "a") + PaxRecord("path", "p"), false, 0, ""},
    };
    for (const TCase& c : cases) {
        CStreamFilterReadTarRemove::TExtendedInfo info;
        CStreamFilterReadTarRemove::ReadPaxRecords(Estring::FromBytes(c.text.data(), static_cast<int>(c.text.size())),
                                                    info);
        EXPECT_EQ(c.hasSize, info.hasPaxSize) << c.text;
        EXPECT_EQ(c.size, info.paxSize) << c.text;
        EXPECT_STREQ(c.linkName.c_str(), info.linkName.str()) << c.text;
    }
}

// Records only change what they mention: earlier headers' values stand.
TEST(TarRemoveFields, ReadPaxRecordsKeepsWhatNoRecordMentions)
{
    CStreamFilterReadTarRemove::TExtendedInfo info;
    info.name = "from/L";
    // A nonzero value, so that a reset to 0 would show.
    info.paxSize = 77;
    CStreamFilterReadTarRemove::ReadPaxRecords(PaxRecord("mtime", "1.5").c_str(), info);
    EXPECT_STREQ("from/L", info.name.str());
    EXPECT_EQ(77, info.paxSize);
}

// Only '/' separates components; leading and trailing '/' do not count, on
// either side; every other byte is part of a name, '\\' and ':' included.
TEST(TarRemoveFields, CheckFileMatchesWholeComponents)
{
    struct TCase
    {
        const char* name;
        // When false, only the full name is compared; when true, each parent directory is tried as
        // well.
        bool matchParents;
        bool dropped;
    };
    FnStringCollection names;
    for (const char* n : {"Dir", "C:/keep/x", "D:\\", "E:", "srv\\share", "/abs/", "x ", "a//b"})
        names.AddString(n);
    // With parents, "dir/sub/deeper/f" is cut back component by component until "dir" matches.
    // Slashes inside a name are not merged: "a//b/c" has the listed parent "a//b", but "a/b/c"
    // does not. Names made only of slashes reduce to nothing and match no entry.
    const TCase cases[] = {
        {"dir", false, true},
        {"dir/", false, true},
        {"/dir//", false, true},
        {"DIR/a", false, false},
        {"DIR/a", true, true},
        {"dir/sub/deeper/f", true, true},
        {"dir//f", true, true},
        {"/dir/f", true, true},
        {"dir\\f", true, false},
        {"dir f", true, false},
        {"dirx/f", true, false},
        {"./dir/f", true, false},
        {"C:/x", true, false},
        {"c:/keep/x/y", true, true},
        {"C:\\keep\\x\\y", true, false},
        {"D:\\", true, true},
        {"D:\\a\\b", true, false},
        {"D:/a", true, false},
        {"E:/f", true, true},
        {"srv\\share", true, true},
        {"srv\\share\\f", true, false},
        {"srv/share/f", true, false},
        {"abs", false, true},
        {"abs/p", true, true},
        {"///abs/p", true, true},
        {"x ", false, true},
        {"x", true, false},
        {"x  ", true, false},
        {"x \t", true, false},
        {"a//b/c", true, true},
        {"a/b/c", true, false},
        {"/", true, false},
        {"//", true, false},
        {"", true, false},
        {"", false, false},
    };
    for (const TCase& c : cases) {
        // The stream stays empty because CheckFile is called directly, without a Read; it is there
        // only for the constructor.
        CTarTestStream input;
        CStreamFilterReadTarRemove filter(&input, names, false, c.matchParents);
        EXPECT_EQ(c.dropped, filter.CheckFile(c.name)) << c.name << " matchParents " << c.matchParents;
    }
}
