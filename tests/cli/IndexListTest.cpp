// zotar -t and -tv from an indexed archive's index: the same lines as a
// pass over the data, which is not read; an index that does not check, a
// tar that its index cannot show whole, and standard input are read whole.
#include "ArchiveIndexFile.h"
#include "CliTest.h"
#include "FileReadAt.h"
#include "GzipIndexCarrier.h"
#include "IndexMemberList.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterGzipIndexed.h"
#include "StreamWriteFilterZstdIndexed.h"
#include "ZstdIndexCarrier.h"
#include "zotar/TarTestStream.h"

#include <functional>
#include <memory>

namespace cli {
namespace {

struct TIndexedFormat
{
    const char* label;
    EIndexFormat format;
    const char* compress;  // the same tar as an archive without an index
};

const TIndexedFormat kIndexed[] = {
    {"gzip", EIndexFormat::gzip, "gzip -c"},
    {"zstd", EIndexFormat::zstd, "zstd -q -c"},
};

void PrintTo(const TIndexedFormat& f, std::ostream* os) { *os << f.label; }

class IndexListTest : public CliTest, public ::testing::WithParamInterface<TIndexedFormat>
{
protected:
    struct TOutcome
    {
        std::string out, err;
        int status;
    };

    TOutcome List(const std::string& args)
    {
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && TZ=UTC " + ZOTAR_BINARY + " " + args +
                               " >out 2>err");
        return {Read("out"), Read("err"), r.status};
    }

    // The tar at tar through the member filter, as an edit reads it, into
    // the indexed writer of the format at archive, in small pieces so that
    // there are many; returns the index written.
    CArchiveIndex WriteIndexed(const std::string& tar, const std::string& archive)
    {
        tartest::TFilterRun run(Read(tar), {});
        CIndexMemberList members;
        run.filter.SetMemberIndex(&members, 0);
        CStreamWriteFile file(Estring(Path(archive).c_str()), false);
        std::unique_ptr<CStreamWriteFilterIndexed> writer;
        if (GetParam().format == EIndexFormat::gzip)
            writer = std::make_unique<CStreamWriteFilterGzipIndexed>(&file, 6, 2, nullptr, &members, 8192);
        else
            writer = std::make_unique<CStreamWriteFilterZstdIndexed>(&file, 3, 2, nullptr, &members, 8192);
        char buffer[16384];
        for (int length = sizeof buffer; run.filter.Read(buffer, length); length = sizeof buffer)
            EXPECT_TRUE(writer->Write(buffer, length));
        EXPECT_FALSE(run.filter.GetReadError().Failed()) << run.filter.GetReadError().message.str();
        EXPECT_TRUE(writer->CloseAll()) << writer->GetWriteError().message.str();
        return writer->Index();
    }

    // The archive's data with index as its carrier, in place of its own.
    void Recarry(const std::string& archive, const CArchiveIndex& index)
    {
        std::string bytes = Read(archive).substr(0, static_cast<size_t>(index.compressedLength));
        std::vector<unsigned char> carrier;
        if (index.format == EIndexFormat::gzip)
            CGzipIndexCarrier().Build(index, carrier);
        else
            CZstdIndexCarrier().Build(index, carrier);
        Write(archive, bytes + std::string(carrier.begin(), carrier.end()));
    }

    // One byte inside the compressed data flipped: a pass over the data
    // fails on it, the index does not see it.
    void DamagePiece(const std::string& archive, const CArchiveIndex& index)
    {
        ASSERT_FALSE(index.pieces.empty());
        const TIndexPiece& piece = index.pieces[index.pieces.size() / 2];
        std::string bytes = Read(archive);
        bytes[static_cast<size_t>(piece.compressedOffset + piece.compressedLength / 2)] ^= 0x55;
        Write(archive, bytes);
    }

    // The list archive of ListTest's kind: every permission bit, links,
    // control bytes in names, a long name, a sparse file, a time before
    // 1970, owners that widen the columns.
    void MakeTar(const std::string& tar)
    {
        Shell("mkdir -p src/dir/sub src/empty && cd src && echo alpha > a.txt && chmod 640 a.txt && "
              "printf '#!/bin/sh\\n' > suid && chmod 4755 suid && chmod 1777 empty && ln -s a.txt link && "
              "ln a.txt hard && echo t > \"$(printf 'tab\\tand\\\\slash')\" && mkdir -p " + std::string(70, 'l') +
              " && echo long > " + std::string(70, 'l') + "/" + std::string(60, 'm') + " && "
              "truncate -s 3M sparse && echo end >> sparse && echo old > old && touch -d '1969-07-20 20:17' old && "
              "for i in $(seq 1 40); do head -c $((i * 700)) /dev/urandom > dir/sub/f$i; done");
        Shell("tar --sort=name --sparse --format=pax -cf " + tar + " src && echo w > wide && "
              "tar --format=pax --owner=averyveryverylongusername:5 --group=g:6 -rf " + tar + " wide");
    }
};

// The listing from the index is the listing of the same tar compressed
// without one, and the data are not read for it: with a piece damaged it
// still succeeds, while the plain pass fails. Names select as ever.
TEST_P(IndexListTest, ListsFromTheIndexAsFromTheData)
{
    const TIndexedFormat& f = GetParam();
    MakeTar("a.tar");
    Shell(std::string(f.compress) + " < a.tar > plain");
    CArchiveIndex index = WriteIndexed("a.tar", "indexed");
    ASSERT_FALSE(index.members.empty());
    DamagePiece("indexed", index);
    const struct
    {
        const char* switches;
        const char* names;
    } cases[] = {{"-tv", ""}, {"-t", ""}, {"-tv", " src/dir/sub src/a.txt wide"}, {"-t", " src/none src/link"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.switches) + c.names);
        const TOutcome plain = List(std::string(c.switches) + " plain" + c.names);
        const TOutcome indexed = List(std::string(c.switches) + " indexed" + c.names);
        EXPECT_EQ(indexed.out, plain.out);
        EXPECT_EQ(indexed.err, plain.err);
        EXPECT_EQ(indexed.status, plain.status);
    }
    EXPECT_NE(List("-tv plain").out.find("link to src/a.txt"), std::string::npos);
    const TOutcome piped = List("-tv - < indexed");
    EXPECT_NE(piped.status, 0) << "a pipe read the index: " << piped.out;
}

// An index that fails a check is said once, and the data are read whole;
// a sound one that says the tar holds what its members cannot show (a
// volume label, members behind an end-of-archive block) is quietly passed
// over. The damaged piece shows that the data were read.
TEST_P(IndexListTest, ReadsTheDataWhenTheIndexCannotServe)
{
    const TIndexedFormat& f = GetParam();
    MakeTar("a.tar");
    Shell(std::string(f.compress) + " < a.tar > plain");
    const std::string expected = List("-tv plain").out;
    const std::string warning = "zotar: indexed: the index does not match the archive; reading it whole\n";
    struct TCase
    {
        const char* label;
        std::function<void(CArchiveIndex&)> change;
        const char* err;
    };
    const TCase cases[] = {
        {"a member moved", [](CArchiveIndex& i) { i.members[1].headerOffset += 512; }, warning.c_str()},
        {"a piece longer", [](CArchiveIndex& i) { i.pieces[0].compressedLength++; }, warning.c_str()},
        {"a member the index cannot show",
         [](CArchiveIndex& i) { i.traits |= CArchiveIndex::traitUnlisted; }, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        CArchiveIndex index = WriteIndexed("a.tar", "indexed");
        c.change(index);
        Recarry("indexed", index);
        TOutcome listed = List("-tv indexed");
        EXPECT_EQ(listed.out, expected);
        EXPECT_EQ(listed.err, c.err);
        EXPECT_EQ(listed.status, 0);
        DamagePiece("indexed", index);
        EXPECT_NE(List("-tv indexed").status, 0) << "the data were not read";
    }
    // The carrier's own bytes damaged: its checksum fails.
    CArchiveIndex index = WriteIndexed("a.tar", "indexed");
    std::string bytes = Read("indexed");
    bytes[static_cast<size_t>(index.compressedLength) + 40] ^= 1;
    Write("indexed", bytes);
    TOutcome listed = List("-tv indexed");
    EXPECT_EQ(listed.out, expected);
    EXPECT_EQ(listed.err, warning);
}

// An edit that indexes an archive notes a volume label or members behind
// an end-of-archive block (a delete keeps them), which no entry of the
// index stands for: the listing then comes from the data, with their
// lines, as standard input's does. A tar without them is listed from the
// index, as a damaged piece shows.
TEST_P(IndexListTest, WhatNoEntryShowsIsListedFromTheData)
{
    const TIndexedFormat& f = GetParam();
    MakeTar("a.tar");
    const struct
    {
        const char* label;
        const char* make;  // makes b.tar
        bool fromIndex;
    } cases[] = {
        {"members only", "cp a.tar b.tar", true},
        {"a volume label", "tar -V Label -cf b.tar src/a.txt src/dir", false},
        {"members behind an end-of-archive block", "tar -cf x.tar src/a.txt && cat x.tar a.tar > b.tar", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Shell(std::string(c.make) + " && " + f.compress + " < b.tar > arc");
        ZotarResult made = Zotar("-d --index arc src/dir/sub/f1");
        ASSERT_EQ(made.status, 0) << made.output;
        const TOutcome piped = List("-tv - < arc");
        ASSERT_EQ(piped.status, 0) << piped.err;
        ASSERT_NE(piped.out.find("src/dir/sub/f2"), std::string::npos) << piped.out;
        const TOutcome listed = List("-tv arc");
        EXPECT_EQ(listed.out, piped.out);
        EXPECT_EQ(listed.err, "");
        TIndexReadResult read;
        CFileReadAt file;
        ASSERT_EQ(file.Open(Path("arc").c_str()), 0);
        ASSERT_EQ(CArchiveIndexFile::Read(file, f.format, read), 0);
        ASSERT_TRUE(read.Ok()) << IndexFaultName(read.fault);
        DamagePiece("arc", read.index);
        EXPECT_EQ(List("-tv arc").status == 0, c.fromIndex);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexListTest, ::testing::ValuesIn(kIndexed),
                         [](const ::testing::TestParamInfo<TIndexedFormat>& info) { return info.param.label; });

}  // namespace
}  // namespace cli
