// CXzPieceEncoder's parts: the rest of a piece that an edit changes is
// encoded in parts side by side, joined into the one LZMA2 block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Crc32.h"
#include "StreamTestUtil.h"
#include "XzPieceEncoder.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

uint32_t Crc(const std::vector<unsigned char>& data) { return Crc32(0, data.data(), data.size()); }

// The parts are cut by the lengths alone: one worker or three give the same
// bytes, which decode to the new data, keep the head's chunks, and are not
// what encoding the piece whole or in one part gives. A head of headers
// alone (a change in the first chunk) starts the block afresh from the
// first part.
TEST(XzPieceEncoderParts, TheBytesDoNotDependOnTheWorkers)
{
    const std::vector<unsigned char> data = Bytes(streamtest::MixedData(1536 * 1024, 7));
    const size_t part = 128 * 1024;
    std::vector<unsigned char> old;
    ASSERT_TRUE(CXzPieceEncoder(1).Encode(data.data(), data.size(), Crc(data), old));
    for (size_t before : {size_t{0}, data.size() / 3}) {
        SCOPED_TRACE(before);
        TPieceHead head;
        ASSERT_TRUE(CXzPieceEncoder(1).Head(old.data(), old.size(), before, head));
        ASSERT_EQ(head.tarLength > 0, before > 0);
        std::vector<unsigned char> next(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(before));
        next.insert(next.end(), data.begin() + static_cast<std::ptrdiff_t>(before + 5000), data.end());

        std::vector<unsigned char> whole, onePart, serial, parallel;
        ASSERT_TRUE(CXzPieceEncoder(2).Encode(next.data(), next.size(), Crc(next), whole));
        ASSERT_TRUE(CXzPieceEncoder(2, 1).EncodeAfter(head, next.data(), next.size(), Crc(next), onePart));
        ASSERT_TRUE(CXzPieceEncoder(2, 1, part).EncodeAfter(head, next.data(), next.size(), Crc(next), serial));
        ASSERT_TRUE(CXzPieceEncoder(2, 3, part).EncodeAfter(head, next.data(), next.size(), Crc(next), parallel));
        EXPECT_TRUE(serial == parallel);
        EXPECT_FALSE(serial == onePart);
        EXPECT_FALSE(serial == whole) << "encoded whole: the parts did not join";

        std::vector<unsigned char> decoded;
        ASSERT_TRUE(CXzPieceEncoder::DecodeStream(serial.data(), serial.size(), next.size(), decoded));
        EXPECT_TRUE(decoded == next);
        if (before > 0) {
            const std::vector<unsigned char> chunks(head.bytes.end() - 64, head.bytes.end());
            EXPECT_NE(std::search(serial.begin(), serial.end(), chunks.begin(), chunks.end()), serial.end());
        }
        // Each part's encoder knows the bytes in front of it: the parts
        // cost little more than one encoder over the same rest.
        EXPECT_LT(serial.size(), onePart.size() + onePart.size() / 20);
    }
}

}  // namespace
