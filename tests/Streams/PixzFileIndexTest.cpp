// CPixzFileIndex: which bytes are believed to be pixz's file index, and the
// index written for reported members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PixzFileIndex.h"

namespace {

const std::string kMagic("\xA6\x4C\x32\x2E\xD6\x14\xAE\xDB", 8);

// Writes the value as eight bytes, lowest first: 1024 (0x400) becomes 00 04 followed by six zero
// bytes.
std::string Offset(unsigned long long value)
{
    std::string bytes;
    for (int i = 0; i < 8; i++)
        bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// The zero byte is built by count because appending the literal "\0" would add nothing. An empty
// name makes the closing entry, whose offset is the length of the data in front of the index.
std::string Entry(const std::string& name, unsigned long long offset)
{
    return name + std::string(1, '\0') + Offset(offset);
}

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Changes the first byte alone, so a refusal can only come from the magic; bytes must not be
// empty.
std::string WithoutMagic(std::string bytes)
{
    bytes[0] = 'x';
    return bytes;
}

struct IndexCase
{
    const char* label;
    std::string bytes;
    long long offset;  // where the bytes stand in the data
    bool believed;
};

TEST(PixzFileIndex, BelievesOnlyAnIndexThatChecksThroughout)
{
    const std::string two = kMagic + Entry("a", 0) + Entry("b", 1024);
    // An index standing at 3072 must close with 3072. In the cut case substr binds to the closing
    // entry alone, leaving its zero byte and four of the eight offset bytes.
    const IndexCase cases[] = {
        {"whole", two + Entry("", 3072), 3072, true},
        {"no members", kMagic + Entry("", 0), 0, true},
        {"end names another length", two + Entry("", 2048), 3072, false},
        {"bytes behind the end", two + Entry("", 3072) + std::string(1, '\0'), 3072, false},
        {"cut inside the end", two + Entry("", 3072).substr(0, 5), 3072, false},
        {"offsets not ascending", kMagic + Entry("a", 1024) + Entry("b", 512) + Entry("", 3072), 3072, false},
        {"member at the end", kMagic + Entry("a", 0) + Entry("b", 3072) + Entry("", 3072), 3072, false},
        {"no magic", WithoutMagic(two + Entry("", 3072)), 3072, false},
        {"magic alone", kMagic, 0, false},
    };
    for (const IndexCase& c : cases)
        EXPECT_EQ(CPixzFileIndex::IsIndex(Bytes(c.bytes), c.offset), c.believed) << c.label;
}

TEST(PixzFileIndex, TakesAnOldIndexOnlyWhenItChecks)
{
    CPixzFileIndex index;
    EXPECT_TRUE(index.MayStartIndex(kMagic.data(), kMagic.size()));
    EXPECT_FALSE(index.MayStartIndex(kMagic.data(), 7));
    // The closing entry says 100 but the index stands at 512. The refusal leaves Due false and
    // does not stop the same object from taking a matching index afterwards.
    EXPECT_FALSE(index.TakeOldIndex(Bytes(kMagic + Entry("", 100)), 512));
    EXPECT_FALSE(index.Due());
    EXPECT_TRUE(index.TakeOldIndex(Bytes(kMagic + Entry("", 512)), 512));
    EXPECT_TRUE(index.Due());
}

// As pixz writes it: a resource fork ("._") and a header that describes the
// next member get no entry; the next entry starts where they do.
TEST(PixzFileIndex, BuildsEntriesAsPixzDoes)
{
    CPixzFileIndex index;
    index.MemberAt("d/", 0);
    index.MemberAt("d/._f", 512);
    index.MemberAt("d/f", 1536);
    index.RecordAt(2560);
    index.MemberAt("g", 3584);
    index.MemberAt("._h", 4608);
    std::vector<unsigned char> bytes;
    index.Build(10240, bytes);
    // "d/f" starts at 512, where its fork was reported, not at 1536; "g" starts at 2560, its
    // header record, not at 3584. The trailing "._h" has no member after it and leaves no trace.
    std::string expected = kMagic + Entry("d/", 0) + Entry("d/f", 512) + Entry("g", 2560) + Entry("", 10240);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_TRUE(CPixzFileIndex::IsIndex(bytes, 10240));
}

}  // namespace
