// The carriers of an archive index: found again from the end of the data,
// refused when anything about them is off, and passed over by the standard
// tools, which still read exactly the tar.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "GzipIndexCarrier.h"
#include "IndexBytes.h"
#include "IndexReader.h"
#include "TrailingIndexCarrier.h"
#include "ZstdIndexCarrier.h"
#include "common/TestUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testutil::Quote;

// An index of `members` members with long names of scattered bytes, one in three a link, in a
// tar of tarLength bytes made of one piece of compressedLength bytes.
CArchiveIndex MakeIndex(EIndexFormat format, long long compressedLength, long long tarLength, int members)
{
    CArchiveIndex index;
    index.format = format;
    index.compressedLength = compressedLength;
    index.tarLength = tarLength;
    TIndexPiece piece;
    piece.compressedLength = compressedLength > 0 ? compressedLength : 1;
    piece.tarLength = tarLength;
    index.pieces.push_back(piece);
    uint32_t seed = 1;
    for (int i = 0; i < members; i++) {
        TIndexMember m;
        // Bytes that do not deflate, so that the index stays long.
        m.name = "member/" + std::to_string(i) + "/";
        for (int k = 0; k < 150; k++)
            m.name += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        if (i % 3 == 0) {
            m.typeFlag = '2';
            m.linkTarget = "target-" + std::to_string(i);
        }
        m.headerOffset = 512LL * i;
        m.headerLength = 512;
        index.members.push_back(m);
    }
    return index;
}

// What an index-aware reader does: the tail first, then the carrier alone.
TIndexReadResult FindFromEnd(const CIndexCarrier& carrier, const Bytes& data)
{
    TIndexReadResult result;
    result.fault = EIndexFault::badTrailer;
    size_t tail = carrier.TailBytes();
    if (data.size() < tail)
        return result;
    long long length =
        carrier.CarrierLength(data.data() + data.size() - tail, tail, static_cast<long long>(data.size()));
    if (length < 0)
        return result;
    size_t start = data.size() - static_cast<size_t>(length);
    return carrier.Read(data.data() + start, static_cast<size_t>(length), static_cast<long long>(start));
}

struct TCarrierCase
{
    const char* label;
    std::shared_ptr<CIndexCarrier> carrier;
    EIndexFormat format;
    bool insideData;  // the carrier starts at the tar length, not the compressed length
};

std::vector<TCarrierCase> Carriers()
{
    return {
        {"gzip", std::make_shared<CGzipIndexCarrier>(), EIndexFormat::gzip, false},
        {"gzip in chunks of 100", std::make_shared<CGzipIndexCarrier>(100), EIndexFormat::gzip, false},
        {"zstd", std::make_shared<CZstdIndexCarrier>(), EIndexFormat::zstd, false},
        {"zstd in chunks of 100", std::make_shared<CZstdIndexCarrier>(100), EIndexFormat::zstd, false},
        {"behind the tar, xz", std::make_shared<CTrailingIndexCarrier>(), EIndexFormat::xz, true},
        {"behind the tar, bzip2", std::make_shared<CTrailingIndexCarrier>(), EIndexFormat::bzip2, true},
    };
}

// The data in front of the carrier: as many bytes as the index says.
Bytes DataWithCarrier(const TCarrierCase& c, const CArchiveIndex& index)
{
    Bytes data(static_cast<size_t>(c.insideData ? index.tarLength : index.compressedLength), 0x5A);
    c.carrier->Build(index, data);
    return data;
}

TEST(IndexCarrier, FindsTheIndexFromTheEnd)
{
    for (const TCarrierCase& c : Carriers()) {
        for (int members : {0, 1, 40}) {
            CArchiveIndex index = MakeIndex(c.format, 3333, 512LL * (members + 2), members);
            Bytes data = DataWithCarrier(c, index);
            TIndexReadResult result = FindFromEnd(*c.carrier, data);
            ASSERT_TRUE(result.Ok()) << c.label << ", " << members << ": " << IndexFaultName(result.fault);
            EXPECT_TRUE(result.index == index) << c.label << ", " << members;
        }
    }
}

// Where the carrier's trailer begins: its magic is the last one in the data.
size_t TrailerAt(const Bytes& data)
{
    for (size_t i = data.size() - 15; i-- > 0;)
        if (memcmp(&data[i + 8], CIndexCarrier::trailerMagic, 8) == 0)
            return i;
    ADD_FAILURE() << "no trailer";
    return 0;
}

struct TRefusal
{
    const char* label;
    // Changes the data (index and carrier as built) in place.
    std::function<void(Bytes& data, size_t carrierStart)> mutate;
    EIndexFault fault;
};

TEST(IndexCarrier, RefusesACarrierThatDoesNotCheck)
{
    const TRefusal refusals[] = {
        {"one more byte in front", [](Bytes& d, size_t) { d.insert(d.begin(), 0); }, EIndexFault::misplaced},
        {"one byte less in front", [](Bytes& d, size_t) { d.erase(d.begin()); }, EIndexFault::misplaced},
        {"first wrapper broken", [](Bytes& d, size_t at) { d[at] ^= 0x40; }, EIndexFault::badMagic},
        {"index byte flipped", [](Bytes& d, size_t at) { d[at + 60] ^= 1; }, EIndexFault::badChecksum},
        // The carrier then seems to begin on the byte in front of it.
        {"trailer states one byte more",
         [](Bytes& d, size_t at) { indexbytes::PutAt(&d[TrailerAt(d)], d.size() - at + 1, 8); },
         EIndexFault::badMagic},
        {"trailer states more than the data",
         [](Bytes& d, size_t) { indexbytes::PutAt(&d[TrailerAt(d)], d.size() + 1, 8); }, EIndexFault::badTrailer},
        {"trailer without its magic", [](Bytes& d, size_t) { d[TrailerAt(d) + 15] ^= 1; }, EIndexFault::badTrailer},
        {"last byte cut", [](Bytes& d, size_t) { d.pop_back(); }, EIndexFault::badTrailer},
        {"a byte behind the carrier", [](Bytes& d, size_t) { d.push_back(0); }, EIndexFault::badTrailer},
    };
    for (const TCarrierCase& c : Carriers()) {
        CArchiveIndex index = MakeIndex(c.format, 3333, 512LL * 42, 40);
        for (const TRefusal& r : refusals) {
            Bytes data = DataWithCarrier(c, index);
            size_t carrierStart = static_cast<size_t>(c.insideData ? index.tarLength : index.compressedLength);
            r.mutate(data, carrierStart);
            EIndexFault expected = r.fault;
            // A wrapper that is broken is the carrier's fault; the
            // trailing carrier has none, so there the index's magic is.
            if (expected == EIndexFault::badMagic && !c.insideData)
                expected = EIndexFault::badCarrier;
            TIndexReadResult result = FindFromEnd(*c.carrier, data);
            EXPECT_EQ(IndexFaultName(result.fault), std::string(IndexFaultName(expected)))
                << c.label << ": " << r.label;
        }
        // An index of another format, in this carrier.
        CArchiveIndex other = index;
        other.format = c.format == EIndexFormat::gzip ? EIndexFormat::zstd : EIndexFormat::gzip;
        TIndexReadResult result = FindFromEnd(*c.carrier, DataWithCarrier(c, other));
        EXPECT_EQ(IndexFaultName(result.fault), std::string(IndexFaultName(EIndexFault::wrongFormat))) << c.label;
    }
}

// A trailer is believed only when its length fits the data present and
// the cap, so a reader never reads or allocates what is not there.
TEST(IndexCarrier, TrailerStatesOnlyALengthThatFits)
{
    CZstdIndexCarrier carrier;
    auto tail = [](uint64_t length) {
        Bytes bytes;
        indexbytes::Put(bytes, CZstdIndexCarrier::frameMagic, 4);
        indexbytes::Put(bytes, 16, 4);
        indexbytes::Put(bytes, length, 8);
        bytes.insert(bytes.end(), CIndexCarrier::trailerMagic, CIndexCarrier::trailerMagic + 8);
        return bytes;
    };
    const long long huge = 1LL << 40;
    ASSERT_EQ(carrier.TailBytes(), 24u);
    EXPECT_EQ(carrier.CarrierLength(tail(5000).data(), 24, 5000), 5000);
    EXPECT_EQ(carrier.CarrierLength(tail(5001).data(), 24, 5000), -1);
    EXPECT_EQ(carrier.CarrierLength(tail(23).data(), 24, 5000), -1);
    EXPECT_EQ(carrier.CarrierLength(tail(CIndexCarrier::maxCarrierBytes).data(), 24, huge),
              CIndexCarrier::maxCarrierBytes);
    EXPECT_EQ(carrier.CarrierLength(tail(CIndexCarrier::maxCarrierBytes + 1).data(), 24, huge), -1);
    EXPECT_EQ(carrier.CarrierLength(tail(~0ULL).data(), 24, huge), -1);
    EXPECT_EQ(carrier.CarrierLength(tail(5000).data(), 23, 5000), -1);
}

// --- the standard tools on archives that carry an index

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A tar of about 1 MiB (incompressible data, a small file, a symbolic
// link), in dir/t.tar.
std::string MakeTar(const testutil::TempDir& dir)
{
    std::string src = dir / "src";
    std::string data;
    uint32_t x = 12345;
    for (int i = 0; i < (1 << 20); i++) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 24);
    }
    testutil::Run("mkdir " + Quote(src));
    testutil::WriteFile(src + "/big", data);
    testutil::WriteFile(src + "/small.txt", "small\n");
    testutil::Run("ln -s small.txt " + Quote(src + "/link"));
    std::string command = "tar -C " + Quote(src) + " --format=gnu -cf " + Quote(dir / "t.tar") + " big small.txt link";
    EXPECT_EQ(testutil::Run(command).status, 0);
    return testutil::ReadFile(dir / "t.tar");
}

// The index of an archive made of one piece: compressed holds its bytes,
// and 2000 members with long names make the index far longer than one
// gzip extra field.
CArchiveIndex IndexOf(EIndexFormat format, const std::string& compressed, const std::string& tar)
{
    auto crc = [](const std::string& bytes) {
        return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    };
    CArchiveIndex index =
        MakeIndex(format, static_cast<long long>(compressed.size()), static_cast<long long>(tar.size()), 2000);
    index.pieces[0].compressedCrc = crc(compressed);
    index.pieces[0].dataCrc = crc(tar);
    return index;
}

// Appends the carrier of an index of the archive at path to it, and checks
// that the index is found again from the end of the file.
void AppendIndex(const CIndexCarrier& carrier, EIndexFormat format, const std::string& path, const std::string& tar)
{
    std::string compressed = testutil::ReadFile(path);
    CArchiveIndex index = IndexOf(format, compressed, tar);
    Bytes file = BytesOf(compressed);
    carrier.Build(index, file);
    ASSERT_GT(file.size() - compressed.size(), 3 * 65536u);
    testutil::WriteFile(path, Text(file));
    TIndexReadResult found = FindFromEnd(carrier, BytesOf(testutil::ReadFile(path)));
    ASSERT_TRUE(found.Ok()) << IndexFaultName(found.fault);
    EXPECT_TRUE(found.index == index);
}

// What a tool's output (standard error included) must be.
enum class EOutput { theTar, theListing, nothing };

struct TToolCheck
{
    const char* command;  // %s is the quoted archive
    EOutput output;
};

void RunTools(const std::vector<TToolCheck>& checks, const std::string& archive, const std::string& tar,
              const std::string& listing)
{
    for (const TToolCheck& check : checks) {
        std::string command = check.command;
        command.replace(command.find("%s"), 2, Quote(archive));
        testutil::CommandResult r = testutil::Run(command + " 2>&1");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out.substr(0, 400);
        const std::string& expected =
            check.output == EOutput::theTar ? tar : check.output == EOutput::theListing ? listing : std::string();
        EXPECT_TRUE(r.out == expected) << command << " gives " << r.out.size() << " bytes: "
                                       << (check.output == EOutput::theTar ? "" : r.out.substr(0, 200));
    }
}

// gzip and zstd: the carrier in the file behind the last data piece.
struct TToolSuite
{
    const char* compress;  // writes the compressed t.tar to standard output
    std::shared_ptr<CIndexCarrier> carrier;
    EIndexFormat format;
    std::vector<TToolCheck> checks;
};

TEST(IndexCarrier, ToolsReadExactlyTheTarInFrontOfAnIndex)
{
    const TToolSuite suites[] = {
        {"gzip -n -c",
         std::make_shared<CGzipIndexCarrier>(),
         EIndexFormat::gzip,
         {{"gzip -t %s", EOutput::nothing},
          {"gzip -dc %s", EOutput::theTar},
          {"pigz -dc %s", EOutput::theTar},
          {"python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' %s",
           EOutput::theTar},
          {"bsdtar -tf %s", EOutput::theListing},
          {"tar -tzf %s", EOutput::theListing}}},
        {"zstd -q -c",
         std::make_shared<CZstdIndexCarrier>(),
         EIndexFormat::zstd,
         {{"zstd -q -t %s", EOutput::nothing},
          {"zstd -q -dc %s", EOutput::theTar},
          {"tar --zstd -tf %s", EOutput::theListing},
          {"bsdtar -tf %s", EOutput::theListing}}},
    };
    testutil::TempDir dir;
    std::string tar = MakeTar(dir);
    std::string listing = testutil::Run("tar -tf " + Quote(dir / "t.tar")).out;
    ASSERT_EQ(listing, "big\nsmall.txt\nlink\n");
    for (const TToolSuite& suite : suites) {
        SCOPED_TRACE(suite.compress);
        std::string archive = dir / "archive";
        std::string compress = std::string(suite.compress) + " " + Quote(dir / "t.tar") + " > " + Quote(archive);
        ASSERT_EQ(testutil::Run(compress).status, 0);
        AppendIndex(*suite.carrier, suite.format, archive, tar);
        RunTools(suite.checks, archive, tar, listing);
    }
}

// xz and bzip2: the carrier in a piece of its own behind the tar; the
// decoded data end with it, and tar readers stop at the end-of-archive
// marker in front of it.
TEST(IndexCarrier, TarReadersStopInFrontOfATrailingIndex)
{
    testutil::TempDir dir;
    std::string tar = MakeTar(dir);
    std::string listing = testutil::Run("tar -tf " + Quote(dir / "t.tar")).out;
    for (const char* tool : {"xz", "bzip2"}) {
        CTrailingIndexCarrier carrier;
        std::string compressed = testutil::Run(std::string(tool) + " -1 -c " + Quote(dir / "t.tar")).out;
        CArchiveIndex index = IndexOf(tool[0] == 'x' ? EIndexFormat::xz : EIndexFormat::bzip2, compressed, tar);
        Bytes tail;
        carrier.Build(index, tail);
        ASSERT_TRUE(CIndexReader::StartsIndex(tail.data(), tail.size()));
        testutil::WriteFile(dir / "carrier", Text(tail));
        std::string archive = dir / (std::string("t.tar.") + tool);
        testutil::WriteFile(archive, compressed);
        std::string append = std::string(tool) + " -1 -c " + Quote(dir / "carrier") + " >> " + Quote(archive);
        ASSERT_EQ(testutil::Run(append).status, 0);

        std::string decoded = testutil::Run(std::string(tool) + " -dc " + Quote(archive)).out;
        ASSERT_EQ(decoded, tar + Text(tail)) << tool;
        TIndexReadResult found = FindFromEnd(carrier, BytesOf(decoded));
        ASSERT_TRUE(found.Ok()) << tool << ": " << IndexFaultName(found.fault);
        EXPECT_TRUE(found.index == index) << tool;
        RunTools({{"tar -tf %s", EOutput::theListing}, {"bsdtar -tf %s", EOutput::theListing}}, archive, tar, listing);
    }
}

}  // namespace
