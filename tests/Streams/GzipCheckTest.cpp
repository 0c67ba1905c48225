// CStreamWriteGzipCheck: exactly one complete, intact gzip member passes.
#include <gtest/gtest.h>

#include <zlib.h>

#include "StreamTestUtil.h"
#include "StreamWriteGzipCheck.h"

namespace {

using namespace streamtest;

// One row of the table: make derives the bytes to check from a single good member, so each failing
// row differs from a passing one by one defect.
struct TCheckCase
{
    const char* label;
    std::string (*make)(const std::string& member);
    int piece;        // bytes per Write
    bool passes;
};

std::string Whole(const std::string& m) { return m; }
std::string TwoMembers(const std::string& m) { return m + m; }
std::string ByteAfter(const std::string& m) { return m + std::string(1, '\0'); }
// Only the last byte of the trailer's size field is lost; the deflate data and the CRC are still
// whole.
std::string CutShort(const std::string& m) { return m.substr(0, m.size() - 1); }
std::string WrongCrc(const std::string& m)
{
    std::string bad = m;
    // A gzip member ends in eight bytes, CRC-32 then data size, both little-endian, so this flips
    // the CRC's lowest bit.
    bad[bad.size() - 8] ^= 1;
    return bad;
}
std::string WrongSize(const std::string& m)
{
    std::string bad = m;
    // Lowest bit of the size field: 300000 becomes 300001 while the CRC stays right.
    bad[bad.size() - 4] ^= 1;
    return bad;
}

// A piece of 1 << 20 exceeds even two members, so whatever follows the first arrives in the same
// Write as its end.
const TCheckCase kCases[] = {
    {"whole", Whole, 1 << 20, true},
    {"byteByByte", Whole, 1, true},
    {"twoMembers", TwoMembers, 1 << 20, false},
    {"byteAfter", ByteAfter, 1 << 20, false},
    {"cutShort", CutShort, 1 << 20, false},
    {"wrongCrc", WrongCrc, 1 << 20, false},
    {"wrongSize", WrongSize, 4096, false},
};

TEST(GzipCheck, PassesOneIntactMemberAndNothingElse)
{
    const std::string data = MixedData(300000, 3);
    const std::string member = Compress(gzipFormat, data);
    for (const TCheckCase& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = c.make(member);
        CStreamWriteGzipCheck check;
        bool ok = true;
        for (size_t at = 0; ok && at < bytes.size(); at += static_cast<size_t>(c.piece)) {
            size_t n = std::min(bytes.size() - at, static_cast<size_t>(c.piece));
            ok = check.Write(bytes.data() + at, static_cast<int>(n));
        }
        // A defect may show in Write or only in Close, which is skipped once a Write has failed.
        ok = ok && check.Close();
        EXPECT_EQ(ok, c.passes);
        if (c.passes) {
            EXPECT_EQ(check.DecodedLength(), static_cast<long long>(data.size()));
            EXPECT_EQ(check.DecodedCrc(), crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
        } else {
            EXPECT_STREQ(check.GetWriteError().message.str(), "Compression error");
        }
    }
}

}  // namespace
