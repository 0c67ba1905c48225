// The libdeflate chunk engine: the seam that lets one chunk's blocks follow
// another's, and parts that start after a copied block's pending bits.
#include <gtest/gtest.h>

#include <set>

#include <libdeflate.h>
#include <zlib.h>

#include "DeflateBitWriter.h"
#include "DeflateChunkEncoder.h"
#include "DeflateSeam.h"
#include "MemoryBudget.h"
#include "StreamTestUtil.h"

using namespace streamtest;

namespace {

const size_t chunk = CDeflateChunkEncoder::chunkSize;

// A raw deflate stream of data at libdeflate's level, with the seam's room
// behind it (not counted in the size).
std::string Deflated(const std::string& data, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, data.size()) + CDeflateSeam::room, '\0');
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size() - CDeflateSeam::room);
    libdeflate_free_compressor(c);
    EXPECT_GT(n, 0u);
    out.resize(n);
    return out;
}

// What zlib inflates from stream in one go (raw deflate), whose end must be
// exactly the end of the bytes: one complete stream, nothing behind it.
std::string InflateWhole(const std::string& stream, size_t expected)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out(expected + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

bool Open(CDeflateSeam& seam, std::string& stream, size_t& length, const std::string& data, size_t dataLength)
{
    return seam.Open(reinterpret_cast<unsigned char*>(stream.data()), length,
                     reinterpret_cast<const unsigned char*>(data.data()), dataLength);
}

// An opened stream followed by a complete one inflates to both data, for
// every count of pad bits behind the last block (0-7: where the stored
// block's header lands), for stored, fixed and dynamic last blocks, and
// for data longer than the seam's scratch and for blocks that decode to
// more than it (runs: the seam walks the blocks one by one, each with the
// history before it).
TEST(DeflateSeam, EveryPadCountJoins)
{
    CDeflateSeam seam;
    ASSERT_TRUE(seam.Ok());
    std::set<int> pads;
    const std::string next = MixedData(5000, 34);
    const std::string tail = Deflated(next, 6);
    const size_t runs = 700000;  // size that stands for runs of one line
    for (size_t size : {size_t(0), size_t(1), size_t(17), size_t(300), size_t(4000), size_t(200000), runs}) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            for (int level : {0, 1, 6, 9, 12}) {
                std::string data = MixedData(size, seed * 100 + static_cast<unsigned>(size));
                if (size == runs) {
                    for (size_t i = 0; i < data.size(); ++i)
                        data[i] = "archive member\n"[(i + seed) % 15];
                }
                std::string stream = Deflated(data, level);
                size_t length = stream.size();
                stream.resize(length + CDeflateSeam::room);
                SCOPED_TRACE("size " + std::to_string(size) + ", level " + std::to_string(level));
                ASSERT_TRUE(Open(seam, stream, length, data, data.size()));
                stream.resize(length);
                pads.insert(seam.PadBits());
                EXPECT_TRUE(InflateWhole(stream + tail, data.size() + next.size()) == data + next);
            }
        }
    }
    EXPECT_EQ(pads.size(), 8u) << "not every pad count was met";
}

// A stream cut short, or one that decodes to more or less than it should,
// is left as it was.
TEST(DeflateSeam, BrokenStreamsAreRefused)
{
    CDeflateSeam seam;
    const std::string data = MixedData(150000, 35);
    const std::string good = Deflated(data, 6);
    for (size_t cut : {size_t(1), good.size() / 2, good.size() - 1}) {
        std::string stream = good.substr(0, cut) + std::string(CDeflateSeam::room, '\0');
        const std::string before = stream;
        size_t length = cut;
        EXPECT_FALSE(Open(seam, stream, length, data, data.size()));
        EXPECT_EQ(length, cut);
        EXPECT_TRUE(stream == before);
    }
    for (size_t wrong : {data.size() - 1, data.size() + 1}) {
        std::string stream = good + std::string(CDeflateSeam::room, '\0');
        size_t length = good.size();
        EXPECT_FALSE(Open(seam, stream, length, data, wrong)) << wrong;
        EXPECT_EQ(length, good.size());
    }
}

// A sink that appends the encoder's output to out.
CDeflateChunkEncoder::TSink AppendTo(std::string& out)
{
    return [&out](const unsigned char* p, size_t n) { return out.append(reinterpret_cast<const char*>(p), n), true; };
}

// Writes a fixed-Huffman code (packed from its highest bit down).
void PutCode(CDeflateBitWriter& bits, unsigned code, int length)
{
    for (int i = length - 1; i >= 0; --i)
        bits.PutBits((code >> i) & 1, 1);
}

// A fixed-Huffman block that is not final holding literals 144 and up
// (9-bit codes): 3 + 9 x literals + 7 bits, so literals 0-7 leave each
// count of pending bits once. Returns the literals.
std::string CopiedBlock(CDeflateBitWriter& bits, int literals)
{
    std::string data;
    bits.PutBits(0, 1);  // not final
    bits.PutBits(1, 2);  // fixed Huffman codes
    for (int i = 0; i < literals; ++i) {
        const unsigned literal = 150 + static_cast<unsigned>(i);
        PutCode(bits, 0x190 + (literal - 144), 9);
        data += static_cast<char>(literal);
    }
    PutCode(bits, 0, 7);  // end of block
    return data;
}

// A part of data after a copied block that leaves pending bits, then, when
// the part does not end the stream, a final fixed block with one literal.
// Returns the stream and its decoded data.
std::pair<std::string, std::string> PartAfterBlock(int literals, const std::string& data, bool last, int threads,
                                                   CMemoryBudget* budget = nullptr)
{
    CDeflateBitWriter bits;
    std::string expected = CopiedBlock(bits, literals);
    std::string out(bits.Bytes().begin(), bits.Bytes().end());
    CDeflateChunkEncoder encoder(6, threads, budget);
    const CDeflateChunkEncoder::TSink sink = AppendTo(out);
    EXPECT_TRUE(encoder.Begin(nullptr, 0, bits.PendingCount(), bits.PendingValue()));
    for (size_t pos = 0; pos < data.size(); pos += 300007)
        EXPECT_TRUE(encoder.Add(reinterpret_cast<const unsigned char*>(data.data()) + pos,
                                std::min<size_t>(300007, data.size() - pos), sink));
    EXPECT_TRUE(encoder.End(last, sink));
    EXPECT_EQ(encoder.PartSize(), data.size());
    EXPECT_EQ(encoder.PartCrc(), crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    expected += data;
    if (!last) {
        CDeflateBitWriter end;
        end.PutBits(1, 1);  // final
        end.PutBits(1, 2);
        PutCode(end, 0x30 + 'z', 8);
        PutCode(end, 0, 7);
        end.AlignToByte();
        out.append(end.Bytes().begin(), end.Bytes().end());
        expected += 'z';
    }
    return {out, expected};
}

// Every count of pending bits before a part, parts empty, small, of exactly
// a chunk and a chunk and a byte, ending the stream or followed by a block:
// the whole inflates to exactly the data.
TEST(DeflateChunkEncoder, PartsAfterEveryPendingCountJoin)
{
    std::set<int> pendingCounts;
    for (int literals = 0; literals < 8; ++literals) {
        CDeflateBitWriter probe;
        (void)CopiedBlock(probe, literals);
        pendingCounts.insert(probe.PendingCount());
        for (size_t size : {size_t(0), size_t(1000), chunk, chunk + 1}) {
            const std::string data = MixedData(size, static_cast<unsigned>(size) + 7);
            for (bool last : {true, false}) {
                SCOPED_TRACE(std::to_string(probe.PendingCount()) + " bits pending, " + std::to_string(size) +
                             " bytes, " + (last ? "last" : "followed"));
                auto [stream, expected] = PartAfterBlock(literals, data, last, 2);
                EXPECT_TRUE(InflateWhole(stream, expected.size()) == expected);
            }
        }
    }
    EXPECT_EQ(pendingCounts.size(), 8u);
}

// The bytes follow the data alone: one, two or four threads, or four held
// to a budget that lets one job out at a time.
TEST(DeflateChunkEncoder, SameBytesForAnyThreadCountOrBudget)
{
    const std::string data = MixedData(3 * chunk + chunk / 2, 8);
    const std::string one = PartAfterBlock(5, data, false, 1).first;
    for (int threads : {2, 4}) {
        EXPECT_TRUE(PartAfterBlock(5, data, false, threads).first == one) << threads << " threads";
    }
    CMemoryBudget tight(1);
    EXPECT_TRUE(PartAfterBlock(5, data, false, 4, &tight).first == one) << "tight budget";
}

// Every gzip level makes chunks that join (the levels map onto libdeflate's
// without going down); a level outside 1-9 fails the encoder.
TEST(DeflateChunkEncoder, EveryLevelJoinsAndOthersFail)
{
    const std::string data = MixedData(2 * chunk + 999, 9);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        if (level > 1) {
            EXPECT_GE(CDeflateChunkEncoder::LibdeflateLevel(level), CDeflateChunkEncoder::LibdeflateLevel(level - 1));
        }
        CDeflateChunkEncoder encoder(level, 2);
        std::string out;
        const CDeflateChunkEncoder::TSink sink = AppendTo(out);
        ASSERT_TRUE(encoder.Begin(nullptr, 0, 0, 0));
        ASSERT_TRUE(encoder.Add(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sink));
        ASSERT_TRUE(encoder.End(true, sink));
        EXPECT_TRUE(InflateWhole(out, data.size()) == data);
    }
    for (int level : {0, 10}) {
        CDeflateChunkEncoder encoder(level, 2);
        EXPECT_FALSE(encoder.InitOk());
        EXPECT_FALSE(encoder.Begin(nullptr, 0, 0, 0));
    }
}

}  // namespace
