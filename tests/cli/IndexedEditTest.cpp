// Edits of indexed archives: what an edit from the index gives must be what
// a full pass over the same archive gives, an index that does not describe
// the archive must never be believed, and the pieces an edit drops whole are
// not even read.
#include <algorithm>
#include <iterator>
#include <memory>

#include "ArchiveIndexFile.h"
#include "CliTest.h"
#include "FaultHelpers.h"
#include "FileReadAt.h"

namespace cli {
namespace {

const Compressor kZstd{"zstd", "", "zstd -q -c", "zstd -dc", "zstd"};

struct TIndexedFormat
{
    const Compressor* compressor;
    EIndexFormat format;
    const char* test;  // the format's own check of a whole file
    // xz and bzip2 carry the index in the decoded data, behind the tar:
    // their tars are compared by what tar reads of them.
    bool indexInData;
    // xz encodes at a few MB/s and bzip2 not much faster: they run the
    // first cases of a table only.
    size_t cases;
    // Bytes of src/part2: more than two of the format's pieces, so that one
    // lies wholly inside it (xz's are too large for a quick test).
    size_t bigPart;
};

const TIndexedFormat kIndexedFormats[] = {
    {&kGzip, EIndexFormat::gzip, "gzip -t", false, 100, 3 << 20},
    {&kZstd, EIndexFormat::zstd, "zstd -q -t", false, 100, 17 << 20},
    {&kBzip2, EIndexFormat::bzip2, "bzip2 -t", true, 3, 4 << 20},
    {&kXz, EIndexFormat::xz, "xz -t", true, 1, 3 << 20},
};

class IndexedEdit : public CliTest, public ::testing::WithParamInterface<TIndexedFormat>
{
protected:
    void SetUp() override
    {
        if (!HaveTool(GetParam().compressor->tool))
            GTEST_SKIP() << GetParam().compressor->tool << " is not installed";
    }

    // The small tree, a hard link, and parts large enough that the archive
    // has several pieces (gzip's of 1 MiB, zstd's of 4 MiB), packed by GNU
    // tar, compressed by the format's tool and given an index by zotar.
    void MakeIndexed(const std::string& archive)
    {
        MakeTree();
        Shell("ln src/one src/hard");
        TestRandom random(20261217);
        for (int i = 0; i < 5; i++)
            Write("src/part" + std::to_string(i), random.MixedText(i == 2 ? GetParam().bigPart : 3 << 20));
        MakeArchive(archive, *GetParam().compressor);
        ZotarResult made = Zotar("-u --index " + archive);
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_TRUE(IndexOf(archive).Ok()) << IndexFaultName(IndexOf(archive).fault);
    }

    // The index the archive file ends in, or why there is none.
    TIndexReadResult IndexOf(const std::string& archive)
    {
        TIndexReadResult result;
        CFileReadAt file;
        EXPECT_EQ(file.Open(Path(archive).c_str()), 0);
        EXPECT_EQ(CArchiveIndexFile::Read(file, GetParam().format, result), 0);
        return result;
    }

    // The decoded bytes; for a format whose index rides behind the tar,
    // the members as tar lists and extracts them.
    std::string Decoded(const std::string& archive)
    {
        const std::string decode = std::string(GetParam().compressor->decompress) + " " + Quote(Path(archive));
        if (!GetParam().indexInData)
            return testutil::Run(decode + " 2>/dev/null").out;
        return testutil::Run(decode + " | tar -tvf - 2>&1; " + decode + " | tar -xOf - 2>&1 | md5sum").out;
    }

    void FlipByte(const std::string& archive, long long offset)
    {
        std::string bytes = Read(archive);
        ASSERT_LT(offset, static_cast<long long>(bytes.size()));
        bytes[static_cast<size_t>(offset)] ^= 0x20;
        Write(archive, bytes);
    }

    // Runs args (with ARCHIVE standing for the archive) on a copy named
    // indexedCopy, and with --no-index, a full pass, on a copy named
    // fullCopy: the two must agree in status, in what they say and in the
    // tar data they leave. noteExpected: the indexed run says once that it
    // did not believe the index (the line is then not compared).
    // Returns the status of the full pass.
    int ExpectSameAsFullPass(const std::string& archive, const std::string& args, bool noteExpected = false)
    {
        Shell("cp " + archive + " indexed.arc && cp " + archive + " full.arc");
        ZotarResult indexed = Zotar(Replace(args, "indexed.arc"));
        ZotarResult full = Zotar("--no-index " + Replace(args, "full.arc"));
        const std::string note = "zotar: indexed.arc: the index does not match the archive; reading it whole\n";
        std::string said = indexed.output;
        const size_t at = said.find(note);
        if (noteExpected) {
            EXPECT_NE(at, std::string::npos) << said;
            if (at != std::string::npos)
                said.erase(at, note.size());
            EXPECT_EQ(said.find(note), std::string::npos) << "said more than once:\n" << indexed.output;
        } else {
            EXPECT_EQ(at, std::string::npos) << said;
        }
        EXPECT_EQ(indexed.status, full.status) << indexed.output << "\n--- full pass:\n" << full.output;
        EXPECT_EQ(Replace(said, "ARC"), Replace(full.output, "ARC"));
        EXPECT_TRUE(Decoded("indexed.arc") == Decoded("full.arc")) << args;
        return full.status;
    }

    // text with every "indexed.arc" or "full.arc" (and "ARCHIVE") made name.
    static std::string Replace(std::string text, const std::string& name)
    {
        for (const char* from : {"indexed.arc", "full.arc", "ARCHIVE"}) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + name.size()))
                text.replace(at, std::string(from).size(), name);
        }
        return text;
    }

    // The first piece that lies wholly inside the data of the member named
    // name: one an edit that drops the member never needs. False when no
    // piece does (the format's pieces are as large as the member).
    static bool PieceInside(const CArchiveIndex& index, const std::string& name, TIndexPiece& inside)
    {
        for (const TIndexMember& member : index.members) {
            if (member.name != name)
                continue;
            for (const TIndexPiece& piece : index.pieces) {
                if (piece.tarOffset >= member.DataOffset() && piece.TarEnd() <= member.End()) {
                    inside = piece;
                    return true;
                }
            }
        }
        return false;
    }
};

// The edits a user makes, each compared with the full pass; an archive that
// had an index still has one, and every tool still reads it.
TEST_P(IndexedEdit, EditsGiveWhatAFullPassGives)
{
    MakeIndexed("arc");
    Write("src/new.txt", "new\n");
    const char* const edits[] = {
        "-d ARCHIVE src/part2",
        "-dv ARCHIVE src/dir src/part0",
        "-d ARCHIVE src/part4 src/nothere",
        "-d ARCHIVE SRC/A.TXT",
        "-d --wildcards ARCHIVE 'src/*.txt'",
        "-d ARCHIVE src/one",  // src/hard, which stays, links to it: refused
        "-uv ARCHIVE src/part3",
        "-u ARCHIVE src/new.txt src/dir/x",
        "-d ARCHIVE src/nothing",  // nothing is dropped: the archive stays as it was
    };
    for (size_t i = 0; i < std::size(edits) && i < GetParam().cases; i++) {
        const char* edit = edits[i];
        SCOPED_TRACE(edit);
        const bool edited = ExpectSameAsFullPass("arc", edit) == 0;
        EXPECT_TRUE(IndexOf("indexed.arc").Ok()) << IndexFaultName(IndexOf("indexed.arc").fault);
        if (edited) {
            EXPECT_EQ(IndexOf("full.arc").fault, EIndexFault::badTrailer);
        }
        Shell(std::string(GetParam().test) + " indexed.arc && " + GetParam().compressor->decompress +
              " indexed.arc | tar -tf - > /dev/null");
    }
}

// The index rides where every reader passes over it: the tools read the
// same members as before it was added, and --no-index takes it away.
TEST_P(IndexedEdit, AnIndexChangesNoMember)
{
    MakeTree();
    MakeArchive("plain", *GetParam().compressor);
    Shell("cp plain arc");
    ZotarResult made = Zotar("-u --index arc");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(IndexOf("arc").Ok());
    EXPECT_EQ(Listing("arc", *GetParam().compressor), Listing("plain", *GetParam().compressor));
    Shell(std::string(GetParam().test) + " arc && bsdtar -tvf arc > /dev/null");
    const std::string tar = Decompressed("arc", *GetParam().compressor).substr(0, IndexOf("arc").index.tarLength);
    ZotarResult dropped = Zotar("-d --no-index arc");
    ASSERT_EQ(dropped.status, 0) << dropped.output;
    EXPECT_EQ(IndexOf("arc").fault, EIndexFault::badTrailer);
    EXPECT_EQ(Listing("arc", *GetParam().compressor), Listing("plain", *GetParam().compressor));
    // Nothing of the index is left, not even behind the tar's marker.
    EXPECT_TRUE(Decompressed("arc", *GetParam().compressor) == tar);
}

// A piece that the edit drops whole is never read: damage there does not
// stop the edit. Damage in a piece that is copied is found, said once, and
// the full pass that follows refuses the damaged archive.
TEST_P(IndexedEdit, OnlyThePiecesThatStayAreRead)
{
    MakeIndexed("arc");
    const CArchiveIndex before = IndexOf("arc").index;
    TIndexPiece piece;
    if (!PieceInside(before, "src/part2", piece))
        GTEST_SKIP() << "the format's pieces are as large as the member";
    Shell("cp arc intact");
    FlipByte("arc", piece.compressedOffset + piece.compressedLength / 2);
    Shell("cp arc damaged");
    ZotarResult dropped = Zotar("--level=1 -d arc src/part2");
    ASSERT_EQ(dropped.status, 0) << dropped.output;
    ZotarResult reference = Zotar("-d intact src/part2");
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_TRUE(Decoded("arc") == Decoded("intact"));

    // Every piece that holds nothing of the member, the last one with the
    // end-of-archive blocks too, is copied as it was: encoded afresh, at
    // another level than the archive's, it would have other bytes.
    const CArchiveIndex after = IndexOf("arc").index;
    const TIndexMember& member = *std::find_if(before.members.begin(), before.members.end(),
                                               [](const TIndexMember& m) { return m.name == "src/part2"; });
    for (const TIndexPiece& old : before.pieces) {
        if (old.TarEnd() > member.headerOffset && old.tarOffset < member.End())
            continue;
        EXPECT_TRUE(std::any_of(after.pieces.begin(), after.pieces.end(), [&old](const TIndexPiece& p) {
            return p.compressedCrc == old.compressedCrc && p.compressedLength == old.compressedLength;
        })) << "the piece at tar offset " << old.tarOffset << " was encoded afresh";
    }

    ZotarResult copied = Zotar("-d damaged src/part4");
    EXPECT_EQ(copied.status, 1);
    EXPECT_NE(copied.output.find("zotar: damaged: the index does not match the archive; reading it whole\n"),
              std::string::npos)
        << copied.output;
    EXPECT_TRUE(Read("damaged") != Read("intact")) << "the damage is still there";
    EXPECT_FALSE(Exists("damaged.tmp"));
}

// An xz piece that holds a change keeps its LZMA2 chunks in front of the
// change: the edit, at another level than the archive's, leaves them in the
// new archive as they were, and the archive decodes to what a full pass
// gives. The other formats encode such a piece whole.
TEST_P(IndexedEdit, TheChunksInFrontOfAChangeAreKept)
{
    if (GetParam().format != EIndexFormat::xz)
        GTEST_SKIP() << "only xz continues a piece";
    MakeTree();
    TestRandom random(20261218);
    for (int i = 0; i < 5; i++)
        Write("src/part" + std::to_string(i), random.MixedText(1 << 20));
    MakeArchive("arc", *GetParam().compressor);
    ZotarResult made = Zotar("--level=1 -u --index arc");
    ASSERT_EQ(made.status, 0) << made.output;
    const CArchiveIndex before = IndexOf("arc").index;
    ASSERT_EQ(before.pieces.size(), 1u) << "the tar is one piece";
    // The part that tar packed last: most of the piece lies in front of it.
    const TIndexMember* last = nullptr;
    for (const TIndexMember& member : before.members)
        if (member.name.rfind("src/part", 0) == 0 && (last == nullptr || member.headerOffset > last->headerOffset))
            last = &member;
    ASSERT_NE(last, nullptr);
    const std::string old = Read("arc");
    Shell("cp arc intact");
    ZotarResult dropped = Zotar("--level=2 -d arc " + last->name);
    ASSERT_EQ(dropped.status, 0) << dropped.output;
    ZotarResult reference = Zotar("--level=2 --no-index -d intact " + last->name);
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_TRUE(Decoded("arc") == Decoded("intact"));
    EXPECT_TRUE(IndexOf("arc").Ok());
    Shell("xz -t arc");

    // Compressed bytes from half way to the member's start lie in a chunk
    // well in front of the change.
    const long long at = before.pieces[0].compressedLength * last->headerOffset / before.tarLength / 2;
    const std::string stretch = old.substr(static_cast<size_t>(at), 4096);
    EXPECT_NE(Read("arc").find(stretch), std::string::npos) << "the chunks in front of the change were encoded afresh";
}

// Archives changed after they were indexed: whatever the index says, the
// edit gives what a full pass gives, or the same refusal.
TEST_P(IndexedEdit, AnIndexThatLiesIsNeverBelieved)
{
    MakeIndexed("arc");
    const CArchiveIndex index = IndexOf("arc").index;
    const std::string more = "printf 'more data' | " + std::string(GetParam().compressor->compress);
    struct TChange
    {
        const char* what;
        std::string command;
        bool noted;  // an index is still found at the end, and refused
    };
    // A flipped byte in an xz or bzip2 stream breaks the stream itself,
    // which then holds no index at all.
    const TChange changes[] = {
        {"member appended", more + " >> arc", false},
        {"index flipped", "", !GetParam().indexInData},
        {"archive doubled", "cat arc arc > twice && mv twice arc", true},
        {"file cut", "truncate -s -100 arc", false},
    };
    Shell("cp arc original");
    for (size_t i = 0; i < std::size(changes) && i < GetParam().cases; i++) {
        const TChange& change = changes[i];
        SCOPED_TRACE(change.what);
        Shell("cp original arc");
        if (change.command.empty())
            FlipByte("arc", index.compressedLength + 40);
        else
            Shell(change.command);
        ExpectSameAsFullPass("arc", "-d ARCHIVE src/part2", change.noted);
        ExpectSameAsFullPass("arc", "-u ARCHIVE src/part1", change.noted);
    }
}

// Archives from every tar writer and in every format GNU tar writes, with
// long names, a sparse member, a hard link and case twins: every edit from
// the index gives what a full pass gives.
TEST_P(IndexedEdit, EveryWriterGivesWhatAFullPassGives)
{
    MakeTree();
    Shell("ln src/one src/hard && echo twin > src/Twin && echo other > src/twin && "
          "truncate -s 3M src/sparse && printf middle | dd of=src/sparse bs=1 seek=1500000 conv=notrunc 2>/dev/null");
    const std::string deep = "src/" + std::string(90, 'p') + "/" + std::string(90, 'q');
    Shell("mkdir -p " + deep + " && echo deep > " + deep + "/file");
    struct TWriter
    {
        const char* label;
        const char* pack;  // writes raw.tar of src
        const char* tool;
    };
    const TWriter writers[] = {
        {"GNU tar, gnu", "tar --format=gnu --sparse -cf raw.tar src", "tar"},
        {"GNU tar, oldgnu", "tar --format=oldgnu --sparse -cf raw.tar src", "tar"},
        {"GNU tar, posix", "tar --format=posix --sparse -cf raw.tar src", "tar"},
        {"GNU tar, ustar", "tar --format=ustar -cf raw.tar src", "tar"},
        {"bsdtar", "bsdtar -cf raw.tar src", "bsdtar"},
        {"Python tarfile",
         "python3 -c 'import tarfile; t = tarfile.open(\"raw.tar\", \"w\"); t.add(\"src\"); t.close()'", "python3"},
    };
    const char* const edits[] = {
        "-d ARCHIVE src/sparse", "-d ARCHIVE src/Twin", "-d ARCHIVE src/TWIN",
        "-d --wildcards ARCHIVE 'src/p*'", "-d ARCHIVE src/one", "-dv ARCHIVE src/dir src/nothing",
        "-u ARCHIVE src/a.txt",
    };
    for (const TWriter& writer : writers) {
        SCOPED_TRACE(writer.label);
        if (!HaveTool(writer.tool))
            continue;
        Shell(std::string(writer.pack) + " && " + GetParam().compressor->compress + " < raw.tar > plain");
        Shell("cp plain arc");
        ZotarResult made = Zotar("-u --index arc");
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_TRUE(IndexOf("arc").Ok());
        for (const char* edit : edits) {  // small archives: quick in every format
            SCOPED_TRACE(edit);
            ExpectSameAsFullPass("arc", edit);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexedEdit, ::testing::ValuesIn(kIndexedFormats),
                         [](const ::testing::TestParamInfo<TIndexedFormat>& info) {
                             return std::string(info.param.compressor->label);
                         });

// The formats without an indexed form refuse --index before anything is
// written.
TEST_F(CliTest, IndexIsRefusedForPlainTar)
{
    MakeTree();
    Shell("tar -cf arc.tar src && cp arc.tar before.tar");
    ZotarResult r = Zotar("-u --index arc.tar");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "zotar: a plain tar archive cannot carry an index\n");
    EXPECT_TRUE(Read("arc.tar") == Read("before.tar"));
}

}  // namespace
}  // namespace cli
