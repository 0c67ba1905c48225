// Every format's piece encoder: a piece decodes alone to exactly its data,
// and Decode refuses whatever is not exactly that piece.
#include <gtest/gtest.h>

#include <memory>
#include <zlib.h>

#include "CodecTable.h"
#include "PieceEncoder.h"
#include "StreamTestUtil.h"

using namespace streamtest;

namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

uint32_t Crc(const std::vector<unsigned char>& data)
{
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Each row's encoder at its default level: a piece round-trips, and a
// piece with a byte flipped, cut, followed by a second piece, or asked for
// one byte more or less than it holds is refused. An edit copies or
// re-encodes pieces on what Decode says, so a false yes would let a
// damaged archive through.
TEST(PieceEncoder, DecodesItsOwnPieceAndNothingElse)
{
    const std::vector<unsigned char> data = Bytes(MixedData(300 * 1024, 11));
    int rows = 0;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (row->pieceEncoder == nullptr)
            continue;
        rows++;
        SCOPED_TRACE(row->name);
        std::unique_ptr<IPieceEncoder> encoder(row->pieceEncoder(0));
        ASSERT_TRUE(encoder->LevelOk());
        EXPECT_GT(encoder->Memory(data.size()), data.size());
        std::vector<unsigned char> piece;
        ASSERT_TRUE(encoder->Encode(data.data(), data.size(), Crc(data), piece));
        EXPECT_LT(piece.size(), data.size());
        std::vector<unsigned char> out;
        ASSERT_TRUE(encoder->Decode(piece.data(), piece.size(), data.size(), out));
        EXPECT_TRUE(out == data);

        std::vector<unsigned char> flipped = piece;
        flipped[flipped.size() / 2] ^= 0x04;
        std::vector<unsigned char> twice = piece;
        twice.insert(twice.end(), piece.begin(), piece.end());
        const struct
        {
            const char* what;
            std::vector<unsigned char> bytes;
            size_t tarLength;
        } refused[] = {
            {"a byte flipped", flipped, data.size()},
            {"the last byte cut", std::vector<unsigned char>(piece.begin(), piece.end() - 1), data.size()},
            {"a second piece behind it", twice, data.size()},
            {"one byte more claimed", piece, data.size() + 1},
            {"one byte less claimed", piece, data.size() - 1},
        };
        for (const auto& c : refused)
            EXPECT_FALSE(encoder->Decode(c.bytes.data(), c.bytes.size(), c.tarLength, out)) << c.what;

        std::unique_ptr<IPieceEncoder> outOfRange(row->pieceEncoder(99));  // no format's level
        EXPECT_FALSE(outOfRange->LevelOk());
        EXPECT_FALSE(outOfRange->Encode(data.data(), data.size(), Crc(data), piece));
    }
    EXPECT_GE(rows, 4) << "gzip, zstd, xz and bzip2 have indexed forms";
}

// xz and bzip2 carry the index in the decoded data: the carrier becomes one
// more piece that decodes to exactly its bytes; gzip and zstd keep theirs.
TEST(PieceEncoder, WrapCarrierEncodesItWhereTheIndexRidesInTheData)
{
    const std::vector<unsigned char> carrier = Bytes("\x89ZTI\r\n\x1a\n and the rest of an index");
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (row->pieceEncoder == nullptr)
            continue;
        SCOPED_TRACE(row->name);
        std::unique_ptr<IPieceEncoder> encoder(row->pieceEncoder(0));
        std::vector<unsigned char> wrapped = carrier;
        ASSERT_TRUE(encoder->WrapCarrier(wrapped));
        const bool inData = encoder->Format() == EIndexFormat::xz || encoder->Format() == EIndexFormat::bzip2;
        if (!inData) {
            EXPECT_TRUE(wrapped == carrier);
            continue;
        }
        std::vector<unsigned char> out;
        ASSERT_TRUE(encoder->Decode(wrapped.data(), wrapped.size(), carrier.size(), out));
        EXPECT_TRUE(out == carrier);
    }
}

}  // namespace
