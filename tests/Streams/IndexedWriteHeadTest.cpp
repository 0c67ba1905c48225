// CStreamWriteFilterIndexed with a head: the piece that an edit begins with
// the compressed part of an old piece is encoded after it on a worker, is
// cut no shorter than the head and one byte more, and the pieces behind it
// are cut as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Crc32.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterIndexed.h"
#include "StreamTestUtil.h"
#include "XzPieceEncoder.h"
#include "common/TestUtil.h"

namespace {

using streamtest::MixedData;

TEST(IndexedWriteHead, TheFirstPieceGoesOnBehindTheKeptHead)
{
    // The old piece at level 1, the new archive at level 2: the head's
    // chunks are told from chunks encoded afresh. Pieces of 16 KiB are far
    // shorter than the head, so the cut must wait for the head's end.
    const size_t pieceSize = 16 * 1024;
    const std::string old = MixedData(1024 * 1024, 7);
    const std::vector<unsigned char> oldData(old.begin(), old.end());
    std::vector<unsigned char> oldPiece;
    ASSERT_TRUE(CXzPieceEncoder(1).Encode(oldData.data(), oldData.size(), Crc32(0, oldData.data(), oldData.size()),
                                          oldPiece));
    TPieceHead head;
    ASSERT_TRUE(CXzPieceEncoder(1).Head(oldPiece.data(), oldPiece.size(), 800 * 1024, head));
    ASSERT_GT(head.tarLength, 2 * pieceSize);
    const size_t kept = head.tarLength;
    const std::vector<unsigned char> headTail(head.bytes.end() - 64, head.bytes.end());

    testutil::TempDir dir;
    const std::string path = dir / "new.xz";
    const std::string rest = old.substr(kept, 800 * 1024 - kept) + MixedData(100 * 1024, 8);
    CArchiveIndex index;
    {
        CStreamWriteFile file(Estring(path.c_str()), false);
        CStreamWriteFilterIndexed writer(&file, std::make_unique<CXzPieceEncoder>(2), 2, nullptr, nullptr, pieceSize);
        ASSERT_TRUE(writer.WriteHead(std::move(head), oldData.data()));
        ASSERT_TRUE(writer.Write(rest.data(), static_cast<int>(rest.size())));
        ASSERT_TRUE(writer.CloseAll()) << writer.GetWriteError().message.str();
        index = writer.Index();
    }

    const std::string expected = old.substr(0, kept) + rest;
    testutil::CommandResult decoded = testutil::Run("xz -dc " + testutil::Quote(path));
    ASSERT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.out.substr(0, expected.size()), expected);
    EXPECT_EQ(index.tarLength, static_cast<long long>(expected.size()));
    ASSERT_GE(index.pieces.size(), 2u);
    EXPECT_GT(index.pieces[0].tarLength, static_cast<long long>(kept));
    EXPECT_LT(index.pieces[0].tarLength, static_cast<long long>(kept + 2 * pieceSize));
    const std::string bytes = testutil::ReadFile(path);
    const std::string first = bytes.substr(0, static_cast<size_t>(index.pieces[0].compressedLength));
    EXPECT_NE(first.find(std::string(headTail.begin(), headTail.end())), std::string::npos)
        << "the head's chunks were encoded afresh";
}

}  // namespace
