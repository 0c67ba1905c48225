// Tests of Estring: storage rules, clamping, search, trimming and the free
// functions that make strings.
#include "Estring.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The copy goes by length() and not by the zero byte, so a wrong length or a stray zero inside the
// text shows up in a comparison.
std::string S(const Estring& e) { return std::string(e.str(), static_cast<size_t>(e.length())); }

TEST(EstringStorage, ShortTextsStayInsideTheObjectLongerOnesAreSizedExactly)
{
    // Twenty characters and the terminator fill the 21 local bytes exactly; one character more
    // moves the text to the heap, with 22 bytes and no spare room.
    Estring twenty("01234567890123456789");
    EXPECT_TRUE(twenty.IsLocal());
    EXPECT_EQ(twenty.Capacity(), 21);

    Estring built("012345678901234567890");
    EXPECT_FALSE(built.IsLocal());
    EXPECT_EQ(built.Capacity(), 22);

    Estring assigned;
    assigned = "012345678901234567890";
    EXPECT_EQ(assigned.Capacity(), 22);
    Estring copied(built);
    EXPECT_EQ(copied.Capacity(), 22);
    EXPECT_EQ(S(copied), "012345678901234567890");

    // The unsigned argument selects the constructor that reserves room for that many characters
    // and leaves the text empty.
    Estring reserved(20u);
    EXPECT_TRUE(reserved.IsLocal());
    EXPECT_EQ(reserved.length(), 0);
    EXPECT_EQ(Estring(40u).Capacity(), 41);
}

TEST(EstringStorage, AppendingGrowsByAQuarter)
{
    Estring s;
    for (int i = 0; i < 40; i++) {
        s += static_cast<char>('a' + i % 26);
        int n = i + 1;
        // When an append no longer fits, the new size is the needed length plus a quarter of it,
        // rounded down, plus the terminator: 21 + 5 + 1 = 27, then 27 + 6 + 1 = 34, then 34 + 8 +
        // 1 = 43.
        int expected = n <= 20 ? 21 : n <= 26 ? 27 : n <= 33 ? 34 : 43;
        ASSERT_EQ(s.Capacity(), expected) << "at length " << n;
        ASSERT_EQ(s.length(), n);
        ASSERT_EQ(strlen(s.str()), static_cast<size_t>(n));
    }
    EXPECT_EQ(S(s).substr(0, 28), "abcdefghijklmnopqrstuvwxyzab");
}

TEST(EstringStorage, StorageNeverShrinks)
{
    Estring s("a fairly long text that lives on the heap");
    // The capacity is kept from before the short assignment. Neither that nor clear may give the
    // heap block back.
    int cap = s.Capacity();
    s = "x";
    EXPECT_EQ(s.Capacity(), cap);
    s.clear();
    EXPECT_EQ(s.Capacity(), cap);
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.str(), "");
}

TEST(EstringStorage, AllocateDiscardsReallocateKeeps)
{
    Estring s("abc");
    s.allocate(20);  // fits: nothing happens
    EXPECT_STREQ(s.str(), "abc");
    // The result tells whether the storage had to change. Room for 20 characters is there; 21 are
    // one too many, and the text moves to a block of 27 bytes, as in an append.
    EXPECT_FALSE(s.reallocate(20));
    EXPECT_TRUE(s.reallocate(21));
    EXPECT_EQ(s.Capacity(), 27);
    EXPECT_STREQ(s.str(), "abc");
    // Unlike reallocate, allocate takes the exact size, 40 + 1, and drops the old text when it
    // needs a new block.
    s.allocate(40);
    EXPECT_EQ(s.Capacity(), 41);
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.str(), "");
}

TEST(EstringStorage, NullPointersAreEmptyTexts)
{
    Estring a(static_cast<const char*>(nullptr));
    EXPECT_STREQ(a.str(), "");
    Estring b("abc");
    b = static_cast<const char*>(nullptr);
    EXPECT_EQ(b.length(), 0);
    b = "abc";
    b += static_cast<const char*>(nullptr);
    EXPECT_EQ(S(b), "abc");
}

TEST(EstringStorage, SelfAssignmentAndSelfAppend)
{
    Estring s("0123456789abcdefghij");  // 20: the append must move it to the heap
    Estring& same = s;
    // The reference hides the self-assignment from the compiler, which could otherwise warn about
    // it.
    s = same;
    EXPECT_EQ(S(s), "0123456789abcdefghij");
    // Source and target are one object, so the old characters must still be readable while the
    // text moves to larger storage.
    s += same;
    EXPECT_EQ(S(s), "0123456789abcdefghij0123456789abcdefghij");
    s += s.str() + 30;  // a pointer into our own storage, which grows
    EXPECT_EQ(S(s), "0123456789abcdefghij0123456789abcdefghijabcdefghij");
    // Source and target overlap here: the last 40 characters move to the front of the same text,
    // so the copy has to cope with overlapping ranges.
    s = s.str() + 10;
    EXPECT_EQ(S(s), "abcdefghij0123456789abcdefghijabcdefghij");
}

TEST(EstringConcat, ResultIsReservedAtTheCombinedLength)
{
    Estring a("0123456789"), b("abcdefghijk");
    Estring ab = a + b;
    EXPECT_EQ(S(ab), "0123456789abcdefghijk");
    // The lengths 10 and 11 are added up beforehand, which gives exactly 21 + 1 bytes. Growing by
    // an append would have given 27.
    EXPECT_EQ(ab.Capacity(), 22);
    EXPECT_EQ(S(a + "xy"), "0123456789xy");
    EXPECT_EQ(S("xy" + a), "xy0123456789");
    EXPECT_TRUE((a + "").IsLocal());
}

TEST(EstringCompareOps, OnlyAsciiCapitalsFold)
{
    EXPECT_EQ(Estring("ABC") == "abc", 1);
    EXPECT_EQ(Estring("abc") == Estring("ABC"), 1);
    EXPECT_EQ(Estring("\xE4") == "\xC4", 0);     // a-umlaut vs A-umlaut: not folded
    EXPECT_EQ(Estring("_") < "A", 1);             // 'A' compares as 'a' (0x61) > '_' (0x5F)
    // When one text is the beginning of the other, the shorter one is less.
    EXPECT_EQ(Estring("a") < "ab", 1);
    EXPECT_EQ(Estring("z") < "\x80", 1);          // bytes are unsigned
    EXPECT_EQ(Estring("[") > "Z", 0);             // 'Z' is 'z' (0x7A) > '[' (0x5B)
    EXPECT_EQ(Estring("b") >= Estring("B"), 1);
    EXPECT_EQ(Estring("b") <= Estring("B"), 1);
    EXPECT_EQ(Estring("b") != "C", 1);
    EXPECT_EQ(Estring("b") > "A", 1);
    // '@' (0x40) lies just below the capitals and is not folded, so it stays less than 'a' (0x61).
    EXPECT_LT(EstringCompare("@", "a"), 0);
    EXPECT_GT(EstringCompare("ab", "A"), 0);
}

TEST(EstringAccess, PositionsAreClampedToTheStorage)
{
    Estring s("abc");
    EXPECT_EQ(static_cast<char>(s[1]), 'b');
    // Position 3 equals the length, where the terminator stands, so the read gives zero.
    EXPECT_EQ(static_cast<char>(s[3]), 0);
    const Estring& c = s;
    EXPECT_EQ(static_cast<char>(c[20]), static_cast<char>(c[1000]));  // both read the last byte
}

TEST(EstringAccess, ChrFindsNoTerminator)
{
    Estring s("a/b/c");
    EXPECT_EQ(s.chr('/'), 1);
    EXPECT_EQ(s.rchr('/'), 3);
    EXPECT_EQ(s.chr('x'), -1);
    // The C function strchr would find the terminator when asked for zero; these searches cover
    // just the text and answer -1.
    EXPECT_EQ(s.chr(0), -1);
    EXPECT_EQ(s.rchr(0), -1);
}

TEST(EstringAccess, ChrQuoteSkipsQuotedStretches)
{
    // A quoted stretch may start in the middle of a word: in the third case the blank at 3 is
    // inside quotes, so the one at 7 is the first that counts. With the other quote character,
    // double quotes are ordinary text.
    struct { const char* text; char c; char quote; int expected; } cases[] = {
        {"\"a b\" c", ' ', '"', 5},
        {"\"x y\"", ' ', '"', -1},
        {"a\"b c\"d e", ' ', '"', 7},
        {"ab", '"', '"', -1},        // the quote itself is never found
        {"'a,b',c", ',', '\'', 5},
        {"a b", ' ', '\'', 1},
    };
    for (const auto& t : cases)
        EXPECT_EQ(Estring(t.text).chrQuote(t.c, t.quote), t.expected) << t.text;
    // Without a third argument the quote is the double quote.
    EXPECT_EQ(Estring("\"a b\" c").chrQuote(' '), 5);
}

TEST(EstringSubstrings, ArgumentsAreClamped)
{
    Estring abc("abc");
    // For mid, a count of 0 means "up to the end", and a start at or past the end gives an empty
    // text. The count 0xFFFFFFFF must be clamped without a wrap-around when it is added to the
    // start. Chop takes characters off the end.
    struct { Estring got; const char* expected; } cases[] = {
        {abc.left(-3), ""},      {abc.left(2), "ab"},     {abc.left(100), "abc"},
        {abc.mid(1, 0), "bc"},   {abc.mid(5, 1), ""},     {abc.mid(1, 10), "bc"},
        {abc.mid(1, 1), "b"},    {abc.mid(3, 0), ""},     {abc.mid(0, 0xFFFFFFFFu), "abc"},
        {abc.right(10), "abc"},  {abc.right(1), "c"},     {abc.right(0), ""},
        {abc.chop(5), ""},       {abc.chop(3), ""},       {abc.chop(1), "ab"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(S(t.got), t.expected);
    // These functions return new strings, so the source must be unchanged after all the calls.
    EXPECT_EQ(S(abc), "abc");
}

TEST(EstringTrim, OnlyAsciiWhiteSpaceIsTrimmed)
{
    Estring s(" \t a b \r\n");
    // The three calls share one string, and each expects the blanks at both ends still to be
    // there, so trimming must return a copy.
    EXPECT_EQ(S(s.trim()), "a b");
    EXPECT_EQ(S(s.ltrim()), "a b \r\n");
    EXPECT_EQ(S(s.rtrim()), " \t a b");
    // 0xA0 is a no-break space in Latin-1 but an ordinary letter in some other code pages, so it
    // must stay.
    EXPECT_EQ(S(Estring("\xA0x\xA0").trim()), "\xA0x\xA0");
    EXPECT_EQ(S(Estring("\v\fx\x1C").trim()), "x\x1C");
    EXPECT_EQ(S(Estring(" \t\n").trim()), "");
}

TEST(EstringSetchr, StoresExtendsAndCuts)
{
    Estring a("abc");
    // Storing a zero byte ends the text there, so the length drops from 3 to 1.
    a.setchr(1, 0);
    EXPECT_EQ(a.length(), 1);
    EXPECT_STREQ(a.str(), "a");

    Estring b("abc");
    b.setchr(3, 'x');
    EXPECT_EQ(S(b), "abcx");
    b.setchr(0, 'X');
    EXPECT_EQ(S(b), "Xbcx");

    Estring c("01234567890123456789");
    c.setchr(20, '!');  // one past a full local buffer: moves to the heap
    EXPECT_EQ(S(c), "01234567890123456789!");
    EXPECT_EQ(c.Capacity(), 27);
    // Positions 21 to 29 were never written. They must be filled with something other than zero,
    // or strlen would stop short of length().
    c.setchr(30, 'y');
    EXPECT_EQ(c.length(), 31);
    EXPECT_EQ(strlen(c.str()), 31u);  // the gap holds no zero byte
    EXPECT_EQ(c.str()[30], 'y');
}

TEST(EstringNumbers, IntToStr)
{
    EXPECT_EQ(S(IntToStr(0, 10)), "0");
    EXPECT_EQ(S(IntToStr(-45, 10)), "-45");
    EXPECT_EQ(S(IntToStr(255, 16)), "FF");
    EXPECT_EQ(S(IntToStr(35, 36)), "Z");
    // The magnitude of INT_MIN does not fit an int, so simply negating it would overflow.
    // LLONG_MIN below is the same case for the wider type.
    EXPECT_EQ(S(IntToStr(INT_MIN, 10)), "-2147483648");
    EXPECT_EQ(S(IntToStr(INT_MAX, 10)), "2147483647");
    // Base 2 gives the longest text for an int: a sign and 32 digits.
    EXPECT_EQ(S(IntToStr(INT_MIN, 2)), "-10000000000000000000000000000000");
    // The value has to be taken as unsigned; read as a signed 32-bit number it would print as -1.
    EXPECT_EQ(S(IntToStr(4294967295u, 10)), "4294967295");
    EXPECT_EQ(S(IntToStr(LLONG_MIN, 10)), "-9223372036854775808");
    EXPECT_EQ(S(IntToStr(9000000000LL, 10)), "9000000000");
    EXPECT_EQ(S(IntToStr(18446744073709551615ULL, 16)), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(S(IntToStr(-1L, 10)), "-1");
}

TEST(EstringFields, FromBStrEndsAtZeroByteAndDropsPadding)
{
    // The field is not a C string: it has a fixed width, and what follows a zero byte is leftover
    // data that must not come through.
    const char field1[5] = {'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(S(FromBStr(field1, 5)), "ab");
    const char field2[7] = "name  ";  // six bytes used, the seventh lies outside the field
    EXPECT_EQ(S(FromBStr(field2, 6)), "name");
    // Blanks are dropped at the end of a field, not at its start, so the leading one stays.
    const char field3[4] = {' ', 'x', 'y', 'z'};  // no zero byte: exactly n bytes read
    EXPECT_EQ(S(FromBStr(field3, 3)), " xy");
    EXPECT_EQ(S(FromBStr(field3, 0)), "");
}

TEST(EstringFormat, Esprintf)
{
    EXPECT_EQ(S(esprintf("ReadTarRemove::Read() requires buffer of at least %d bytes", 512)),
              "ReadTarRemove::Read() requires buffer of at least 512 bytes");
    // The formatted text is cut at 1023 characters, so longer output loses its end.
    std::string longText(2000, 'x');
    EXPECT_EQ(esprintf("%s", longText.c_str()).length(), 1023);
}

TEST(EstringPaths, PathFilenameAndBackslashes)
{
    // Both kinds of slash separate, and the last one of either kind decides. The slash stays in
    // the path just for a root after a one-letter drive, as in "C:\"; "ab:\f" gives "ab:".
    struct { const char* text; const char* path; const char* filename; } cases[] = {
        {"C:\\x", "C:\\", "x"},       {"dir\\sub\\f", "dir\\sub", "f"},
        {"\\f", "", "f"},             {"f", "", "f"},
        {"C:/f", "C:/", "f"},         {"ab:\\f", "ab:", "f"},
        {"a/b\\c/d", "a/b\\c", "d"},  {"dir/", "dir", ""},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(S(Estring(t.text).path()), t.path) << t.text;
        EXPECT_EQ(S(Estring(t.text).filename()), t.filename) << t.text;
    }
    EXPECT_EQ(lastslash("a/b\\c"), 3);
    EXPECT_EQ(lastslash("abc"), -1);

    // Only a backslash counts here, so "x/" gets one appended. Removal leaves texts of two
    // characters and texts ending in two backslashes as they are. "C:\" becomes "C:", whereas
    // path() keeps the root slash.
    struct { const char* text; const char* appended; const char* removed; } slashes[] = {
        {"", "", ""},           {"x\\", "x\\", "x\\"},  {"ab\\", "ab\\", "ab"},     {"x", "x\\", "x"},
        {"x/", "x/\\", "x/"},   {"\\\\", "\\\\", "\\\\"}, {"C:\\", "C:\\", "C:"},
        {"abcd\\", "abcd\\", "abcd"}, {"a\\\\", "a\\\\", "a\\\\"},
    };
    for (const auto& t : slashes) {
        EXPECT_EQ(S(Estring(t.text).AppendBackslash()), t.appended) << t.text;
        EXPECT_EQ(S(Estring(t.text).RemoveBackslash()), t.removed) << t.text;
    }
}

TEST(EstringBytes, FromBytesStopsAtAZeroByte)
{
    // The count is an upper limit: three of six bytes are taken here, while in the next case the
    // zero byte at index 2 ends the text before the count of 5 does.
    EXPECT_EQ(S(Estring::FromBytes("abcdef", 3)), "abc");
    EXPECT_EQ(S(Estring::FromBytes("ab\0cd", 5)), "ab");
    EXPECT_EQ(S(Estring::FromBytes(nullptr, 5)), "");
}

}  // namespace
