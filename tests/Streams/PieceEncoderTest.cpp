// Every format's piece encoder: a piece decodes alone to exactly its data,
// and Decode refuses whatever is not exactly that piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <zlib.h>

#include "CodecTable.h"
#include "MemoryBudget.h"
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
        std::unique_ptr<IPieceEncoder> encoder(row->pieceEncoder(0, 1, nullptr));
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

        std::unique_ptr<IPieceEncoder> outOfRange(row->pieceEncoder(99, 1, nullptr));  // no format's level
        EXPECT_FALSE(outOfRange->LevelOk());
        EXPECT_FALSE(outOfRange->Encode(data.data(), data.size(), Crc(data), piece));
    }
    EXPECT_GE(rows, 4) << "gzip, zstd, xz and bzip2 have indexed forms";
}

// The memory the writer reserves for an edit's piece (MemoryAfter) counts
// the workers that piece may use, and those are no more than the budget
// holds: under a budget too small for two, many threads ask exactly what
// one does, and without a budget never less.
TEST(PieceEncoder, ThePartsOfAPieceStayWithinTheBudget)
{
    const size_t length = size_t{40} << 20;
    CMemoryBudget tight(uint64_t{1} << 20);
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (row->pieceEncoder == nullptr)
            continue;
        SCOPED_TRACE(row->name);
        std::unique_ptr<IPieceEncoder> one(row->pieceEncoder(0, 1, nullptr));
        std::unique_ptr<IPieceEncoder> many(row->pieceEncoder(0, 8, nullptr));
        std::unique_ptr<IPieceEncoder> budgeted(row->pieceEncoder(0, 8, &tight));
        EXPECT_EQ(budgeted->MemoryAfter(length), one->MemoryAfter(length));
        EXPECT_GE(many->MemoryAfter(length), one->MemoryAfter(length));
        if (one->Format() == EIndexFormat::xz) {
            EXPECT_GT(many->MemoryAfter(length), one->MemoryAfter(length)) << "xz encodes a piece in parts";
        }
    }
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
        std::unique_ptr<IPieceEncoder> encoder(row->pieceEncoder(0, 1, nullptr));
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

// A format that can continue a piece (xz) keeps the compressed bytes in
// front of a change and encodes only what follows; the others encode the
// piece whole. Either way the new piece decodes to exactly the new data:
// cuts near the start, in the middle and at the end, a delete right behind
// the cut and an append at the end, and a head with a damaged chunk, which
// must not reach the output.
TEST(PieceEncoder, APieceContinuedBehindItsHeadDecodesToTheNewData)
{
    const std::vector<unsigned char> data = Bytes(MixedData(1024 * 1024, 5));
    const std::vector<unsigned char> more = Bytes(MixedData(100 * 1024, 6));
    int continued = 0;
    for (const TCodecRow* row : CCodecTable::Rows()) {
        if (row->pieceEncoder == nullptr)
            continue;
        SCOPED_TRACE(row->name);
        std::unique_ptr<IPieceEncoder> encoder(row->pieceEncoder(0, 1, nullptr));
        std::unique_ptr<IPieceEncoder> other(row->pieceEncoder(1, 1, nullptr));
        std::vector<unsigned char> piece;
        ASSERT_TRUE(encoder->Encode(data.data(), data.size(), Crc(data), piece));
        TPieceHead head;
        if (encoder->Head(piece.data(), piece.size(), 0, head)) {
            EXPECT_EQ(head.tarLength, 0u) << "nothing lies in front of the first byte";
        }
        if (!encoder->Head(piece.data(), piece.size(), data.size() / 2, head)) {
            EXPECT_EQ(head.tarLength, 0u);
            continue;
        }
        continued++;
        // The heads come from a piece of another level than the encoder's:
        // where a head is not kept, the piece encoded whole at the
        // encoder's own level holds none of its chunks.
        std::vector<unsigned char> headed;
        ASSERT_TRUE(other->Encode(data.data(), data.size(), Crc(data), headed));
        const struct
        {
            const char* what;
            size_t before;
            size_t dropped;  // bytes cut out right behind before
            bool append;
            bool broken;     // a byte of the head's chunks damaged
        } cases[] = {
            {"a delete in the middle", data.size() / 2, 40000, false, false},
            {"a delete near the start", data.size() / 4, 1, false, false},
            {"an append behind the last chunk", data.size() - 1, 0, true, false},
            {"a delete and an append", data.size() / 3, 5000, true, false},
            {"a head with a damaged chunk", data.size() / 2, 100, false, true},
            {"a change in the first chunk: headers alone", 10, 30, false, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            TPieceHead cut;
            ASSERT_TRUE(encoder->Head(headed.data(), headed.size(), c.before, cut));
            ASSERT_EQ(cut.tarLength > 0, c.before > 1024) << "no chunk ends within the first KiB";
            ASSERT_LE(cut.tarLength, c.before);
            std::vector<unsigned char> next(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.before));
            next.insert(next.end(), data.begin() + static_cast<std::ptrdiff_t>(c.before + c.dropped), data.end());
            if (c.append)
                next.insert(next.end(), more.begin(), more.end());
            // The chunk bytes just in front of the cut, which a kept head
            // carries into the new piece unchanged (none for headers alone).
            const std::vector<unsigned char> tail =
                cut.tarLength > 0 ? std::vector<unsigned char>(cut.bytes.end() - 64, cut.bytes.end())
                                  : std::vector<unsigned char>();
            if (c.broken)
                cut.bytes[cut.bytes.size() - 70] ^= 0xFF;
            std::vector<unsigned char> out;
            ASSERT_TRUE(encoder->EncodeAfter(cut, next.data(), next.size(), Crc(next), out));
            std::vector<unsigned char> decoded;
            ASSERT_TRUE(encoder->Decode(out.data(), out.size(), next.size(), decoded));
            EXPECT_TRUE(decoded == next);
            const bool kept =
                !tail.empty() && std::search(out.begin(), out.end(), tail.begin(), tail.end()) != out.end();
            EXPECT_EQ(kept, !c.broken && cut.tarLength > 0) << "head of " << cut.tarLength << " bytes";
        }
    }
    EXPECT_GE(continued, 1) << "xz continues a piece";
}

}  // namespace
