// CArchiveFormat: which first bytes name which format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArchiveFormat.h"

namespace {

// A minimal ustar header for "f" with a checksum computed like tar's;
// signedSum makes it the sum old writers used (bytes taken as signed).
std::string TarHeader(bool signedSum, unsigned char highByte = 0)
{
    std::string h(512, '\0');
    h[0] = 'f';
    memcpy(&h[100], "0000644", 7);
    memcpy(&h[124], "00000000000", 11);
    h[156] = '0';
    memcpy(&h[257], "ustar", 6);
    h[265] = static_cast<char>(highByte);  // user name: a byte >= 0x80 tells the sums apart
    memset(&h[148], ' ', 8);
    long sum = 0;
    for (unsigned char c : h)
        sum += signedSum ? static_cast<signed char>(c) : c;
    snprintf(&h[148], 8, "%06lo", sum);
    return h;
}

TEST(ArchiveFormat, Detect)
{
    using P = TParameters;
    const struct {
        std::string head;
        CArchiveFormat::EKind kind;
        P::ECompressor format;
    } cases[] = {
        {"", CArchiveFormat::kindEmpty, P::cmpGzip},
        {std::string("\x1f\x8b\x08\0", 4), CArchiveFormat::kindKnown, P::cmpGzip},
        {"BZh9", CArchiveFormat::kindKnown, P::cmpBZip2},
        {"BZh0", CArchiveFormat::kindUnknown, P::cmpGzip},
        {std::string("\xfd" "7zXZ\0", 6), CArchiveFormat::kindKnown, P::cmpXz},
        {std::string("\xfd" "7zXZ", 5), CArchiveFormat::kindUnknown, P::cmpGzip},
        {"\x28\xb5\x2f\xfd", CArchiveFormat::kindKnown, P::cmpZstd},
        {"\x50\x2a\x4d\x18", CArchiveFormat::kindKnown, P::cmpZstd},  // skippable frame first
        {"\x5f\x2a\x4d\x18", CArchiveFormat::kindKnown, P::cmpZstd},
        {"\x60\x2a\x4d\x18", CArchiveFormat::kindUnknown, P::cmpGzip},
        {TarHeader(false), CArchiveFormat::kindKnown, P::cmpPlain},
        {TarHeader(false, 0xe9), CArchiveFormat::kindKnown, P::cmpPlain},
        {TarHeader(true, 0xe9), CArchiveFormat::kindKnown, P::cmpPlain},
        {TarHeader(false).substr(0, 511), CArchiveFormat::kindUnknown, P::cmpGzip},  // a block cut short
        {std::string(512, '\0'), CArchiveFormat::kindUnknown, P::cmpGzip},
        {"hello", CArchiveFormat::kindUnknown, P::cmpGzip},
    };
    for (const auto& c : cases) {
        P::ECompressor format = P::cmpGzip;
        auto kind = CArchiveFormat::Detect(reinterpret_cast<const unsigned char*>(c.head.data()),
                                           static_cast<int>(c.head.size()), format);
        EXPECT_EQ(kind, c.kind) << c.head.size();
        if (kind == CArchiveFormat::kindKnown) {
            EXPECT_EQ(format, c.format) << c.head.size();
        }
    }
    std::string damaged = TarHeader(false);
    damaged[0] = 'g';
    EXPECT_FALSE(CArchiveFormat::IsTarHeader(reinterpret_cast<const unsigned char*>(damaged.data())));
}

}  // namespace
