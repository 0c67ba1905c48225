// Indexed gzip, zstd, xz and bzip2 archives written from a tar that GNU
// tar makes at test time: the standard tools read them as the tar (xz and
// bzip2 with the index behind its end-of-archive marker), and the index
// read back from the file's end describes every piece (each decodes alone
// to the bytes it claims) and every member where Python's tarfile sees it.
#include "ArchiveIndexFile.h"
#include "IndexMemberList.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterBZip2Indexed.h"
#include "StreamWriteFilterGzipIndexed.h"
#include "StreamWriteFilterXzIndexed.h"
#include "StreamWriteFilterZstdIndexed.h"
#include "TarTestStream.h"
#include "TrailingIndexCarrier.h"
#include "common/TestUtil.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>
#include <zlib.h>
#include <zstd.h>

using testutil::Quote;

namespace {

namespace fs = std::filesystem;

// Small pieces, so that a tar of a few hundred KB is cut at member
// boundaries, at fixed sizes inside a large member, and at its end.
const size_t kPieceSize = 64 * 1024;

using testutil::WordText;

// A tree with small and large files, a name past 100 bytes, a hard link,
// a symlink and a sparse file with more extents than an old GNU header
// holds (so it has sparse-extension blocks), packed by GNU tar.
void MakeTar(const fs::path& root, const std::string& tar)
{
    const fs::path top = root / "top";
    fs::create_directories(top / std::string(120, 'd'));
    for (unsigned i = 0; i < 120; i++)
        testutil::WriteFile((top / fs::path("f").concat(std::to_string(i))).string(), WordText(500 + i * 37, i));
    testutil::WriteFile((top / std::string(120, 'd') / std::string(60, 'n')).string(), WordText(3000, 7));
    testutil::WriteFile((top / "large").string(), WordText(300000, 99));
    fs::create_hard_link(top / "f3", top / "hard");
    fs::create_symlink("f5", top / "sym");
    {
        std::ofstream sparse(top / "sparse", std::ios::binary);
        for (int i = 0; i < 10; i++) {
            sparse.seekp(i * 65536 + 1000);
            sparse << "data" << i;
        }
    }
    fs::resize_file(top / "sparse", 10 * 65536 + 100);
    testutil::CommandResult r = testutil::Run("cd " + Quote(root.string()) +
                                              " && tar --format=gnu --sparse --hole-detection=raw -cf " +
                                              Quote(tar) + " top 2>&1");
    ASSERT_EQ(0, r.status) << r.out;
}

// One member as tarfile sees it.
struct TLayout
{
    long long offset = 0, dataOffset = 0, size = 0;
    char type = 0;
    bool sparse = false;
    std::string link, name;
    // What a listing shows: tarfile's view of the headers.
    long long mode = 0, uid = 0, gid = 0, mtime = 0, devMajor = 0, devMinor = 0;
    std::string user, group;
};

const char* const kLayout = R"PY(
import sys, tarfile
tf = tarfile.open(sys.argv[1], 'r:')
for m in tf:
    t = m.type.decode() if m.type else '0'
    print('%d\t%d\t%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s\t%s\t%s' % (
        m.offset, m.offset_data, m.size, t, 1 if m.issparse() else 0, m.mode, m.uid, m.gid, int(m.mtime),
        m.devmajor, m.devminor, m.uname, m.gname, m.linkname, m.name))
print('END\t%d' % tf.offset)
)PY";

std::vector<TLayout> Layout(const std::string& tar, long long& end)
{
    testutil::CommandResult r = testutil::Run("python3 -c " + Quote(kLayout) + " " + Quote(tar));
    EXPECT_EQ(0, r.status);
    std::vector<TLayout> members;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');)
            f.push_back(s);
        if (f.size() == 2 && f[0] == "END") {
            end = std::stoll(f[1]);
        } else if (f.size() == 15) {
            TLayout m;
            m.offset = std::stoll(f[0]);
            m.dataOffset = std::stoll(f[1]);
            m.size = std::stoll(f[2]);
            m.type = f[3][0];
            m.sparse = f[4] == "1";
            long long* numbers[] = {&m.mode, &m.uid, &m.gid, &m.mtime, &m.devMajor, &m.devMinor};
            for (size_t k = 0; k < 6; k++)
                *numbers[k] = std::stoll(f[5 + k]);
            m.user = f[11];
            m.group = f[12];
            m.link = f[13];
            m.name = f[14];
            members.push_back(m);
        }
    }
    return members;
}

struct TFormat
{
    const char* name;
    EIndexFormat format;
    const char* suffix;
    // %s: the archive, %t: a file of what it decodes to (the tar, then the
    // index's carrier for a format that keeps it in the data)
    const char* decode;  // writes what the archive decodes to to stdout
    const char* tests[3];
    const char* compress;      // a plain archive of the tar from stdin
    EIndexFormat other;        // a format the archive is not
    bool indexInData;          // the index follows the tar in the decoded data
    EIndexFault flippedIndex;  // what a flipped byte in the index's carrier gives
};

const TFormat kFormats[] = {
    {"gzip", EIndexFormat::gzip, ".gz", "gzip -dc %s", {"gzip -t %s", "pigz -t %s", "pigz -dc %s | cmp -s - %t"},
     "gzip -c", EIndexFormat::zstd, false, EIndexFault::badChecksum},
    {"zstd", EIndexFormat::zstd, ".zst", "zstd -qdc %s", {"zstd -qt %s", "zstd -qdc --no-check %s | cmp -s - %t", ""},
     "zstd -qc", EIndexFormat::gzip, false, EIndexFault::badChecksum},
    {"xz", EIndexFormat::xz, ".xz", "xz -dc %s", {"xz -t %s", "pixz -d < %s | cmp -s - %t", "tar -xOJf %s >/dev/null"},
     "xz -c", EIndexFormat::bzip2, true, EIndexFault::badTrailer},
    {"bzip2", EIndexFormat::bzip2, ".bz2", "bzip2 -dc %s", {"bzip2 -t %s", "lbzip2 -dc %s | cmp -s - %t", "tar -xOjf %s >/dev/null"},
     "bzip2 -c", EIndexFormat::xz, true, EIndexFault::badTrailer},
};

void PrintTo(const TFormat& f, std::ostream* os) { *os << f.name; }

std::string Substitute(const std::string& command, const std::string& archive, const std::string& tar)
{
    std::string out;
    for (size_t i = 0; i < command.size(); i++) {
        if (command[i] == '%' && i + 1 < command.size() && (command[i + 1] == 's' || command[i + 1] == 't')) {
            out += Quote(command[i + 1] == 's' ? archive : tar);
            i++;
        } else {
            out += command[i];
        }
    }
    return out;
}

// The tar through the tar layer into the indexed writer of format, at
// path; the writer's own index back in written. abort: the writer is
// abandoned instead of closed, the file closed behind it.
void WriteIndexed(const TFormat& format, const std::string& tarBytes, const std::string& path, int threads,
                  CArchiveIndex& written, bool abort = false)
{
    tartest::TFilterRun run(tarBytes, {});
    CIndexMemberList members;
    run.filter.SetMemberIndex(&members, 0);
    CStreamWriteFile file(Estring(path.c_str()), false);
    std::unique_ptr<CStreamWriteFilterIndexed> writer;
    if (format.format == EIndexFormat::gzip)
        writer = std::make_unique<CStreamWriteFilterGzipIndexed>(&file, 6, threads, nullptr, &members, kPieceSize);
    else if (format.format == EIndexFormat::zstd)
        writer = std::make_unique<CStreamWriteFilterZstdIndexed>(&file, 3, threads, nullptr, &members, kPieceSize);
    else if (format.format == EIndexFormat::xz)
        writer = std::make_unique<CStreamWriteFilterXzIndexed>(&file, 6, threads, nullptr, &members, kPieceSize);
    else
        writer = std::make_unique<CStreamWriteFilterBZip2Indexed>(&file, 9, threads, nullptr, &members, kPieceSize);
    char buffer[10000];  // not a multiple of 512: deliveries and pieces do not line up
    for (int length = sizeof buffer; run.filter.Read(buffer, length); length = sizeof buffer)
        ASSERT_TRUE(writer->Write(buffer, length)) << writer->GetWriteError().message.str();
    ASSERT_FALSE(run.filter.GetReadError().Failed()) << run.filter.GetReadError().message.str();
    if (abort) {  // the file keeps what got out
        writer->Abort();
        ASSERT_TRUE(file.Close());
        return;
    }
    ASSERT_TRUE(writer->CloseAll()) << writer->GetWriteError().message.str();
    written = writer->Index();
}

// The piece's compressed bytes decoded on their own.
std::string DecodePiece(EIndexFormat format, const std::string& piece)
{
    std::string out(1 << 20, '\0');
    if (format == EIndexFormat::xz) {  // exactly one stream
        uint64_t memoryLimit = UINT64_MAX;
        size_t in = 0, given = 0;
        EXPECT_EQ(LZMA_OK, lzma_stream_buffer_decode(&memoryLimit, 0, nullptr,
                                                     reinterpret_cast<const uint8_t*>(piece.data()), &in, piece.size(),
                                                     reinterpret_cast<uint8_t*>(out.data()), &given, out.size()));
        EXPECT_EQ(piece.size(), in) << "bytes behind the piece's stream";
        out.resize(given);
        return out;
    }
    if (format == EIndexFormat::bzip2) {  // the first stream: a second would leave the claim short
        unsigned given = static_cast<unsigned>(out.size());
        EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(out.data(), &given, const_cast<char*>(piece.data()),
                                                    static_cast<unsigned>(piece.size()), 0, 0));
        EXPECT_EQ(0, memcmp(piece.data() + 4, "\x31\x41\x59\x26\x53\x59", 6)) << "not a stream's start";
        out.resize(given);
        return out;
    }
    if (format == EIndexFormat::zstd) {
        size_t n = ZSTD_decompress(out.data(), out.size(), piece.data(), piece.size());
        EXPECT_FALSE(ZSTD_isError(n));
        out.resize(ZSTD_isError(n) ? 0 : n);
        return out;
    }
    z_stream z{};
    EXPECT_EQ(Z_OK, inflateInit2(&z, 16 + MAX_WBITS));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, inflate(&z, Z_FINISH));
    EXPECT_EQ(0u, z.avail_in) << "bytes behind the piece's member";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class IndexedArchiveWriteTest : public ::testing::TestWithParam<TFormat>
{
protected:
    static void SetUpTestSuite()
    {
        dir = new testutil::TempDir;
        tar = *dir / "a.tar";
        MakeTar(dir->path(), tar);
        tarBytes = testutil::ReadFile(tar);
    }
    static void TearDownTestSuite() { delete dir; }

    static testutil::TempDir* dir;
    static std::string tar, tarBytes;
};

testutil::TempDir* IndexedArchiveWriteTest::dir = nullptr;
std::string IndexedArchiveWriteTest::tar, IndexedArchiveWriteTest::tarBytes;

TEST_P(IndexedArchiveWriteTest, StandardToolsReadTheTarAndThreadsChangeNoByte)
{
    const TFormat& f = GetParam();
    const std::string one = *dir / (std::string("one") + f.suffix), two = *dir / (std::string("two") + f.suffix);
    CArchiveIndex index1, index2;
    WriteIndexed(f, tarBytes, one, 1, index1);
    WriteIndexed(f, tarBytes, two, 2, index2);
    EXPECT_TRUE(testutil::ReadFile(one) == testutil::ReadFile(two)) << "1 and 2 threads differ";

    // xz and bzip2 decode to the tar and then the carrier, as its writer builds it.
    std::string decoded = tarBytes;
    if (f.indexInData) {
        std::vector<unsigned char> carrier;
        CTrailingIndexCarrier().Build(index1, carrier);
        decoded.append(carrier.begin(), carrier.end());
    }
    const std::string decodedFile = *dir / (std::string("decoded-") + f.name);
    testutil::WriteFile(decodedFile, decoded);
    testutil::CommandResult r = testutil::Run(Substitute(f.decode, one, decodedFile));
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(r.out == decoded) << f.decode << " gives " << r.out.size() << " bytes, not " << decoded.size();
    for (const char* test : f.tests) {
        if (*test == 0)
            continue;
        r = testutil::Run(Substitute(test, one, decodedFile) + " 2>&1");
        EXPECT_EQ(0, r.status) << test << ": " << r.out;
    }
    // Tar readers stop at the end-of-archive marker: exactly the members.
    testutil::CommandResult listing = testutil::Run("tar -tf " + Quote(tar));
    const std::string listers[] = {"bsdtar -tf %s", "tar -tf %s",
                                   "python3 -c 'import sys, tarfile\nfor m in tarfile.open(sys.argv[1]): "
                                   "print(m.name + (\"/\" if m.isdir() else \"\"))' %s"};
    for (const std::string& lister : listers) {
        if (f.format == EIndexFormat::zstd && lister.rfind("python3", 0) == 0)
            continue;  // Python's tarfile reads no zstd before 3.14
        r = testutil::Run(Substitute(lister, one, decodedFile) + " 2>&1");
        EXPECT_EQ(0, r.status) << lister << ": " << r.out;
        EXPECT_EQ(listing.out, r.out) << lister;
    }
}

TEST_P(IndexedArchiveWriteTest, IndexDescribesEveryPieceAndMember)
{
    const TFormat& f = GetParam();
    const std::string path = *dir / (std::string("index") + f.suffix);
    CArchiveIndex written;
    WriteIndexed(f, tarBytes, path, 2, written);

    CFileReadAt file;
    ASSERT_EQ(0, file.Open(Estring(path.c_str())));
    TIndexReadResult read;
    ASSERT_EQ(0, CArchiveIndexFile::Read(file, f.format, read));
    ASSERT_TRUE(read.Ok()) << IndexFaultName(read.fault);
    const CArchiveIndex& index = read.index;
    EXPECT_TRUE(index == written);
    EXPECT_EQ(static_cast<long long>(tarBytes.size()), index.tarLength);

    // Every piece decodes alone to the tar bytes it claims, both CRCs hold.
    const std::string archive = testutil::ReadFile(path);
    ASSERT_GT(index.pieces.size(), 5u);
    for (const TIndexPiece& p : index.pieces) {
        const std::string compressed = archive.substr(p.compressedOffset, p.compressedLength);
        const std::string claimed = tarBytes.substr(p.tarOffset, p.tarLength);
        EXPECT_EQ(p.compressedCrc, Crc(compressed)) << "piece at " << p.tarOffset;
        EXPECT_EQ(p.dataCrc, Crc(claimed)) << "piece at " << p.tarOffset;
        EXPECT_TRUE(DecodePiece(f.format, compressed) == claimed) << "piece at " << p.tarOffset;
    }

    // The members where tarfile sees them; the end of each is where the
    // next begins (sparse members: tarfile gives the file's whole size).
    long long end = -1;
    std::vector<TLayout> layout = Layout(tar, end);
    ASSERT_EQ(layout.size(), index.members.size());
    bool sawSparseMap = false, sawHardLink = false, sawSymlink = false, sawLongName = false;
    for (size_t i = 0; i < layout.size(); i++) {
        const TLayout& t = layout[i];
        const TIndexMember& m = index.members[i];
        std::string name = m.name;
        if (!name.empty() && name.back() == '/')
            name.pop_back();  // tarfile drops a directory's slash
        EXPECT_EQ(t.name, name);
        EXPECT_EQ(t.offset, m.headerOffset) << t.name;
        EXPECT_EQ(t.dataOffset, m.DataOffset()) << t.name;
        EXPECT_EQ(i + 1 < layout.size() ? layout[i + 1].offset : end, m.End()) << t.name;
        if (!t.sparse) {
            EXPECT_EQ(t.size, m.dataLength) << t.name;
        }
        EXPECT_EQ(t.type, m.typeFlag) << t.name;
        EXPECT_EQ(std::tie(t.size, t.mode, t.uid, t.gid, t.mtime, t.devMajor, t.devMinor, t.user, t.group),
                  std::make_tuple(m.listedSize, static_cast<long long>(m.mode), m.uid, m.gid, m.mtime, m.devMajor,
                                  m.devMinor, m.user, m.group))
            << t.name;
        EXPECT_EQ(t.type == '1' || t.type == '2' ? t.link : std::string(), m.linkTarget) << t.name;
        sawSparseMap = sawSparseMap || (t.sparse && m.headerLength > 512);
        sawHardLink = sawHardLink || t.type == '1';
        sawSymlink = sawSymlink || t.type == '2';
        sawLongName = sawLongName || t.name.size() > 100;
    }
    EXPECT_TRUE(sawSparseMap && sawHardLink && sawSymlink && sawLongName) << "the fixture lacks a case";
}

// Every piece but the last holds pieceSize bytes or more and fewer than
// twice that; it ends at a member boundary when one lies in that range,
// else at exactly pieceSize bytes. The run held at the end, longer than
// half a piece and under two, is cut in halves by every format but xz: at
// the first member boundary in its third quarter, else at its middle.
TEST_P(IndexedArchiveWriteTest, PiecesEndAtMemberBoundariesWhereTheyCan)
{
    const TFormat& f = GetParam();
    const std::string path = *dir / (std::string("cut") + f.suffix);
    CArchiveIndex index;
    WriteIndexed(f, tarBytes, path, 1, index);
    std::vector<long long> boundaries;
    for (const TIndexMember& m : index.members) {
        boundaries.push_back(m.headerOffset);
        boundaries.push_back(m.End());
    }
    auto firstBoundary = [&](long long from, long long below) {
        long long best = -1;
        for (long long b : boundaries)
            if (b >= from && b < below && (best < 0 || b < best))
                best = b;
        return best;
    };
    const long long size = static_cast<long long>(kPieceSize);
    int atBoundary = 0, atFixedSize = 0;
    const bool halves = f.format != EIndexFormat::xz;
    bool halved = false;
    for (size_t i = 0; i + 1 < index.pieces.size(); i++) {
        const TIndexPiece& p = index.pieces[i];
        const long long rest = index.tarLength - p.tarOffset;
        if (halves && rest < 2 * size && rest > size / 2) {
            const long long middle = p.tarOffset + rest / 2;
            const long long expected = firstBoundary(middle, p.tarOffset + rest / 4 * 3);
            EXPECT_EQ(expected >= 0 ? expected : middle, p.TarEnd()) << "the last run's half at " << p.tarOffset;
            EXPECT_EQ(i + 2, index.pieces.size()) << "the last run is two pieces";
            halved = true;
            continue;
        }
        long long expected = firstBoundary(p.tarOffset + size, p.tarOffset + 2 * size);
        EXPECT_EQ(expected >= 0 ? expected : p.tarOffset + size, p.TarEnd()) << "piece at " << p.tarOffset;
        (expected >= 0 ? atBoundary : atFixedSize)++;
    }
    EXPECT_LE(index.pieces.back().tarLength, 2 * size);
    EXPECT_EQ(halved, halves) << "the fixture's last run is more than half a piece long";
    EXPECT_GT(atBoundary, 0);
    EXPECT_GT(atFixedSize, 0);
}

// An index is read only from a file whose end is its carrier and whose
// data end where the index says: anything else is refused, never believed.
TEST_P(IndexedArchiveWriteTest, IndexFileRefusesWhatIsNotItsOwn)
{
    const TFormat& f = GetParam();
    const std::string good = *dir / (std::string("good") + f.suffix);
    CArchiveIndex written;
    WriteIndexed(f, tarBytes, good, 1, written);
    const std::string bytes = testutil::ReadFile(good);
    const std::string plain = testutil::Run(std::string(f.compress) + " < " + Quote(tar)).out;
    std::string flipped = bytes;
    flipped[written.compressedLength + 40] ^= 0x10;  // past the carrier's first wrapper header
    const std::string firstPiece = bytes.substr(0, written.pieces[0].compressedLength);
    const std::string abandoned = *dir / (std::string("abandoned") + f.suffix);
    CArchiveIndex none;
    WriteIndexed(f, tarBytes, abandoned, 2, none, true);
    EXPECT_GT(fs::file_size(abandoned), 0u) << "pieces went out before the writer was abandoned";
    struct
    {
        const char* what;
        std::string file;
        EIndexFormat readAs;
        EIndexFault fault;
    } cases[] = {
        {"the archive itself", bytes, f.format, EIndexFault::none},
        {"a plain archive", plain, f.format, EIndexFault::badTrailer},
        {"the last byte cut", bytes.substr(0, bytes.size() - 1), f.format, EIndexFault::badTrailer},
        {"a piece appended", bytes + firstPiece, f.format, EIndexFault::badTrailer},
        {"a piece put in front", firstPiece + bytes, f.format, EIndexFault::misplaced},
        {"read as plain tar", bytes, EIndexFormat::plain, EIndexFault::badCarrier},
        {"read as the other format", bytes, f.other, EIndexFault::badTrailer},
        {"a byte of the index's carrier flipped", flipped, f.format, f.flippedIndex},
        {"an empty file", "", f.format, EIndexFault::badTrailer},
        {"a writer abandoned", testutil::ReadFile(abandoned), f.format, EIndexFault::badTrailer},
    };
    for (const auto& c : cases) {
        const std::string path = *dir / "case";
        testutil::WriteFile(path, c.file);
        CFileReadAt file;
        ASSERT_EQ(0, file.Open(Estring(path.c_str())));
        TIndexReadResult read;
        ASSERT_EQ(0, CArchiveIndexFile::Read(file, c.readAs, read)) << c.what;
        EXPECT_STREQ(IndexFaultName(c.fault), IndexFaultName(read.fault)) << c.what;
        if (c.fault == EIndexFault::none) {
            EXPECT_TRUE(read.index == written) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexedArchiveWriteTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TFormat>& info) { return std::string(info.param.name); });

}  // namespace
