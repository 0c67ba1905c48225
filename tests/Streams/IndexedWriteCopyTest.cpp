// CStreamWriteFilterIndexed with a copy target: the pieces an edit copies
// from the old archive go through the kernel, each in its place among
// pieces still being encoded on the workers, and the index enters each
// where it landed.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FileCopyTarget.h"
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

// The old archive: text in pieces at level 6, and its index.
void WriteOld(const std::string& path, const std::string& text, CArchiveIndex& index)
{
    CStreamWriteFile file(Estring(path.c_str()), false);
    auto writer = Writer(file, 6);
    ASSERT_TRUE(writer->Write(text.data(), static_cast<int>(text.size())));
    ASSERT_TRUE(writer->CloseAll());
    index = writer->Index();
}

TEST(IndexedWriteCopy, CopiedPiecesLandBehindPiecesStillBeingEncoded)
{
    testutil::TempDir dir;
    const std::string oldPath = dir / "old.gz", newPath = dir / "new.gz";
    const std::string old = WordText(4 * kPieceSize, 1);
    CArchiveIndex oldIndex;
    ASSERT_NO_FATAL_FAILURE(WriteOld(oldPath, old, oldIndex));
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

// A copy target that copies the first piece through the file and then
// refuses, having let a few bytes in, as a file system that copies part of
// a range before it gives up could.
class CRefusingCopyTarget : public IFileCopyTarget
{
public:
    explicit CRefusingCopyTarget(CStreamWriteFile& file) : file(file) {}

    int CopyFrom(int fd, long long offset, long long length) override
    {
        if (calls++ == 0)
            return file.CopyFrom(fd, offset, length);
        const char partial[3] = {'x', 'y', 'z'};
        (void)file.Write(partial, sizeof partial);
        return EXDEV;
    }

private:
    CStreamWriteFile& file;
    int calls = 0;
};

// Once a copy went through, a later refusal is a failure of the writer: the
// stream is no longer known to be as it was, and writing the piece's bytes
// behind whatever the refusal left would make an archive that lies.
TEST(IndexedWriteCopy, ACopyRefusedAfterCopiesWentThroughFailsTheWriter)
{
    testutil::TempDir dir;
    const std::string oldPath = dir / "old.gz", newPath = dir / "new.gz";
    CArchiveIndex oldIndex;
    ASSERT_NO_FATAL_FAILURE(WriteOld(oldPath, WordText(4 * kPieceSize, 5), oldIndex));
    const std::string oldBytes = testutil::ReadFile(oldPath);
    const int source = open(oldPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    CStreamWriteFile file(Estring(newPath.c_str()), false);
    CRefusingCopyTarget target(file);
    auto writer = Writer(file, 1);
    writer->SetCopyTarget(&target);
    bool ok = true;
    for (size_t k = 0; k < 3 && ok; k++) {
        const TIndexPiece& p = oldIndex.pieces[k];
        std::vector<unsigned char> bytes(oldBytes.begin() + p.compressedOffset, oldBytes.begin() + p.CompressedEnd());
        ok = writer->AppendPiece(std::move(bytes), p, source);
    }
    ok = ok && writer->CloseAll();
    close(source);
    EXPECT_FALSE(ok) << "the refused copy was written through memory behind what it left";
}

}  // namespace
