// EscapeName: every name one line, no control byte reaches the terminal.
#include <gtest/gtest.h>

#include "EscapeName.h"

TEST(EscapeName, Table)
{
    const struct {
        const char* name;
        const char* printed;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"line\nbreak", "line\\nbreak"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"esc\x1b[31m", "esc\\033[31m"},
        {"del\x7f", "del\\177"},
        {"bell\a cr\r", "bell\\a cr\\r"},
        {"\x01", "\\001"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays as it is
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(EscapeName(Estring(c.name)).str(), c.printed) << c.name;
}
