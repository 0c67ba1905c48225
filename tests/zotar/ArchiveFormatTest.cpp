// CArchiveFormat: which first bytes name which format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ArchiveFormat.h"
#include "BZip2Codec.h"
#include "GzipCodec.h"
#include "PlainCodec.h"
#include "XzCodec.h"
#include "ZstdCodec.h"
#include "common/SpliceHarness.h"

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
    const struct {
        std::string head;
        CArchiveFormat::EKind kind;
        const TCodecRow* format;  // for kindKnown
    } cases[] = {
        {"", CArchiveFormat::kindEmpty, nullptr},
        {std::string("\x1f\x8b\x08\0", 4), CArchiveFormat::kindKnown, &gzipCodec},
        {"BZh9", CArchiveFormat::kindKnown, &bzip2Codec},
        {"BZh0", CArchiveFormat::kindUnknown, nullptr},
        {std::string("\xfd" "7zXZ\0", 6), CArchiveFormat::kindKnown, &xzCodec},
        {std::string("\xfd" "7zXZ", 5), CArchiveFormat::kindUnknown, nullptr},
        {"\x28\xb5\x2f\xfd", CArchiveFormat::kindKnown, &zstdCodec},
        {"\x50\x2a\x4d\x18", CArchiveFormat::kindKnown, &zstdCodec},  // skippable frame first
        {"\x5f\x2a\x4d\x18", CArchiveFormat::kindKnown, &zstdCodec},
        {"\x60\x2a\x4d\x18", CArchiveFormat::kindUnknown, nullptr},
        {TarHeader(false), CArchiveFormat::kindKnown, &plainCodec},
        {TarHeader(false, 0xe9), CArchiveFormat::kindKnown, &plainCodec},
        {TarHeader(true, 0xe9), CArchiveFormat::kindKnown, &plainCodec},
        {TarHeader(false).substr(0, 511), CArchiveFormat::kindUnknown, nullptr},  // a block cut short
        {std::string(512, '\0'), CArchiveFormat::kindUnknown, nullptr},
        {"hello", CArchiveFormat::kindUnknown, nullptr},
    };
    for (const auto& c : cases) {
        const TCodecRow* format = nullptr;
        auto kind = CArchiveFormat::Detect(reinterpret_cast<const unsigned char*>(c.head.data()),
                                           static_cast<int>(c.head.size()), format);
        EXPECT_EQ(kind, c.kind) << c.head.size();
        EXPECT_EQ(format, c.format) << c.head.size();
    }
    std::string damaged = TarHeader(false);
    damaged[0] = 'g';
    EXPECT_FALSE(IsTarHeader(reinterpret_cast<const unsigned char*>(damaged.data())));
}

// Every row's writer makes data that detection gives back to that row, and
// to no row before it in the table; a tar header comes first, as in an
// archive.
TEST(ArchiveFormat, EveryRowRecognisesWhatItsWriterMakes)
{
    for (const TCodecRow* row : CCodecTable::Rows()) {
        SCOPED_TRACE(row->name);
        splicetest::CStringWrite sink;
        std::unique_ptr<IStreamWriteFilter> writer(row->writer(&sink, 0, 1, nullptr, nullptr));
        std::string tar = TarHeader(false) + std::string(1024, '\0');
        ASSERT_TRUE(writer->Write(tar.data(), static_cast<int>(tar.size())));
        ASSERT_TRUE(writer->CloseAll());
        const TCodecRow* format = nullptr;
        int n = static_cast<int>(std::min<size_t>(sink.data.size(), CArchiveFormat::headSize));
        EXPECT_EQ(CArchiveFormat::Detect(reinterpret_cast<const unsigned char*>(sink.data.data()), n, format),
                  CArchiveFormat::kindKnown);
        EXPECT_EQ(format, row);
    }
}

// -b and -x only check what the first bytes say; the refusal names both
// formats with the article each takes. Without a switch the row found is
// kept, and an unknown archive is told with every format's name.
TEST(ArchiveFormat, ResolveChecksTheSwitch)
{
    const std::string xz("\xfd" "7zXZ\0", 6);
    const std::string bzip2("BZh9");
    const struct {
        char letter;  // 0: none given
        std::string head;
        const TCodecRow* result;  // null: refused
        const char* message;
    } cases[] = {
        {0, xz, &xzCodec, ""},
        {'x', xz, &xzCodec, ""},
        {'b', xz, nullptr, "zotar: a is an xz archive, but -b asks for bzip2\n"},
        {'x', bzip2, nullptr, "zotar: a is a bzip2 archive, but -x asks for xz\n"},
        {'x', "hello", nullptr, "zotar: a is not a tar archive (gzip, bzip2, xz, zstd or plain)\n"},
        {0, "", nullptr, "zotar: a is empty, not a tar archive\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.size());
        TParameters params;
        params.archive = "a";
        params.codec = CCodecTable::ForSwitch(c.letter);
        testing::internal::CaptureStderr();
        bool ok = CArchiveFormat::Resolve(params, reinterpret_cast<const unsigned char*>(c.head.data()),
                                          static_cast<int>(c.head.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(ok, c.result != nullptr);
        if (ok) {
            EXPECT_EQ(params.codec, c.result);
        }
    }
}

}  // namespace
