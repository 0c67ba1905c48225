// CStreamWriteFilterIndexed with a copy target: the pieces an edit copies
// from the old archive go through the kernel, each in its place among
// pieces still being encoded on the workers, and the index enters each
// where it landed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "GzipPieceEncoder.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterIndexed.h"
#include "common/TestUtil.h"

namespace {

const size_t kPieceSize = 64 * 1024;

using testutil::WordText;

std::unique_ptr<CStreamWriteFilterIndexed> Writer(CStreamWriteFile& file, int level)
{
    return std::make_unique<CStreamWriteFilterIndexed>(&file, std::make_unique<CGzipPieceEncoder>(level), 2, nullptr,
                                                       nullptr, kPieceSize);
}

TEST(IndexedWriteCopy, CopiedPiecesLandBehindPiecesStillBeingEncoded)
{
    testutil::TempDir dir;
    const std::string oldPath = dir / "old.gz", newPath = dir / "new.gz";
    const std::string old = WordText(4 * kPieceSize, 1);
    CArchiveIndex oldIndex;
    {
        CStreamWriteFile file(Estring(oldPath.c_str()), false);
        auto writer = Writer(file, 6);
        ASSERT_TRUE(writer->Write(old.data(), static_cast<int>(old.size())));
        ASSERT_TRUE(writer->CloseAll());
        oldIndex = writer->Index();
    }
    ASSERT_EQ(oldIndex.pieces.size(), 5u) << "four pieces, the last in halves";
    const std::string oldBytes = testutil::ReadFile(oldPath);
    const int source = open(oldPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);

    // Fresh text in front of the copies, between them and behind them,
    // encoded at another level, so that a copy is told from a piece
    // encoded afresh; several pieces of it are still out when the copies
    // come.
    const std::string fresh[3] = {WordText(3 * kPieceSize, 2), WordText(2 * kPieceSize + 1000, 3), WordText(1000, 4)};
    CStreamWriteFile file(Estring(newPath.c_str()), false);
    auto writer = Writer(file, 1);
    writer->SetCopyTarget(&file);
    auto append = [&](size_t k) {
        const TIndexPiece& p = oldIndex.pieces[k];
        std::vector<unsigned char> bytes(oldBytes.begin() + p.compressedOffset, oldBytes.begin() + p.CompressedEnd());
        return writer->AppendPiece(std::move(bytes), p, source);
    };
    auto write = [&](const std::string& text) { return writer->Write(text.data(), static_cast<int>(text.size())); };
    ASSERT_TRUE(write(fresh[0]) && append(0) && append(1) && write(fresh[1]) && append(2) && append(3) &&
                write(fresh[2]));
    ASSERT_TRUE(writer->CloseAll()) << writer->GetWriteError().message.str();
    close(source);

    auto oldPart = [&](size_t k) {
        return old.substr(static_cast<size_t>(oldIndex.pieces[k].tarOffset),
                          static_cast<size_t>(oldIndex.pieces[k].tarLength));
    };
    const std::string expected = fresh[0] + oldPart(0) + oldPart(1) + fresh[1] + oldPart(2) + oldPart(3) + fresh[2];
    testutil::CommandResult decoded = testutil::Run("gzip -dc " + testutil::Quote(newPath));
    ASSERT_EQ(decoded.status, 0);
    EXPECT_TRUE(decoded.out == expected) << "the archive does not decode to the pieces in their order";

    // Each old piece's bytes stand where the new index says, as they were.
    const std::string newBytes = testutil::ReadFile(newPath);
    size_t copies = 0;
    for (const TIndexPiece& p : writer->Index().pieces) {
        for (const TIndexPiece& o : oldIndex.pieces) {
            if (p.compressedCrc != o.compressedCrc)
                continue;
            copies++;
            EXPECT_EQ(newBytes.compare(static_cast<size_t>(p.compressedOffset), static_cast<size_t>(p.compressedLength),
                                       oldBytes, static_cast<size_t>(o.compressedOffset),
                                       static_cast<size_t>(o.compressedLength)),
                      0);
            EXPECT_EQ(p.tarLength, o.tarLength);
        }
    }
    EXPECT_EQ(copies, 4u);
}

}  // namespace
