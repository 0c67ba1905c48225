// Tests of GetOSErrorMsg and of its cleaning steps on sample system texts.
#include "OSErrorMessage.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(OSErrorMessage, CleaningOfSystemTexts)
{
    // In the first row the prefix up to the colon goes, the inner line break becomes one space,
    // the final one is dropped and the code is added. A space before a break merges with it, while
    // one after it stays, so "a\r\n b" gives two spaces.
    struct { const char* raw; int code; const char* expected; } cases[] = {
        {"SYS0002: First line\r\nsecond line.\r\n", 2, "First line second line. (2)"},
        {"Info text\r\n", 5, "Info text (5)"},
        {"sys9: x\r\n", 9, "x (9)"},
        {"SYS no colon\r\n", 3, "SYS no colon (3)"},
        {"a \r\nb\r\n", 1, "a b (1)"},
        {"a\r\n b\r\n", 1, "a  b (1)"},
        {"", 5, " (5)"},
        {"one\ntwo\nthree\n", 4, "one two three (4)"},
        {"  SYS0005:   padded  \n", 5, "padded (5)"},
        {"text", -3, "tex (-3)"},  // the last byte is taken for the line break
    };
    for (const auto& t : cases)
        EXPECT_STREQ(CleanOSErrorText(t.raw, t.code).str(), t.expected) << t.raw;
}

TEST(OSErrorMessage, SystemTexts)
{
    // The expected texts are the C library's English ones. For 9999 its text already holds the
    // number, which therefore appears twice.
    EXPECT_STREQ(GetOSErrorMsg(ENOENT).str(), "No such file or directory (2)");
    EXPECT_STREQ(GetOSErrorMsg(EACCES).str(), "Permission denied (13)");
    EXPECT_STREQ(GetOSErrorMsg(ENOSPC).str(), "No space left on device (28)");
    EXPECT_STREQ(GetOSErrorMsg(9999).str(), "Unknown error 9999 (9999)");
}

}  // namespace
