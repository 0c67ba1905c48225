// The bit-level pieces of the parallel bzip2 filters: the bit writer, the magic scanner, the block cutter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BZip2BitWriter.h"
#include "BZip2BlockCutter.h"
#include "BZip2Layout.h"
#include "BZip2MagicScanner.h"

namespace {

// Bits as text, '0' and '1', highest bit of each byte first: the model the
// writer is checked against.
std::string BitText(const std::vector<unsigned char>& bytes, size_t bits)
{
    std::string text;
    for (size_t i = 0; i < bits; i++)
        text += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return text;
}

std::vector<unsigned char> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

// Every number of pending bits (0..7) meets every source bit offset (0..7)
// and lengths around byte boundaries; the result must be the concatenation
// of the bits, whatever the split.
TEST(BZip2BitWriter, AppendsBitsAtEveryPendingCountAndSourceOffset)
{
    const std::vector<unsigned char> source = RandomBytes(64, 3);
    const std::string sourceBits = BitText(source, source.size() * 8);
    for (int pending = 0; pending < 8; pending++) {
        for (int offset = 0; offset < 8; offset++) {
            for (int count : {0, 1, 6, 7, 8, 9, 15, 16, 17, 100, 400}) {
                CBZip2BitWriter writer;
                writer.PutBits(0x5A, pending);  // 0..7 bits of 1011010 pattern
                EXPECT_EQ(writer.PendingCount(), pending);
                writer.PutSpan(source.data(), offset, count);
                writer.PutBits(0x3, 2);
                writer.AlignToByte();
                EXPECT_EQ(writer.PendingCount(), 0);
                std::string expected = BitText({static_cast<unsigned char>(0x5A << (8 - pending))}, static_cast<size_t>(pending)) +
                                       sourceBits.substr(static_cast<size_t>(offset), static_cast<size_t>(count)) + "11";
                expected.append((8 - expected.size() % 8) % 8, '0');
                EXPECT_EQ(BitText(writer.Bytes(), writer.Bytes().size() * 8), expected)
                    << "pending " << pending << ", offset " << offset << ", count " << count;
            }
        }
    }
}

// Complete bytes can be handed over at any point; the partial byte carries
// over into what is appended next.
TEST(BZip2BitWriter, PartialByteSurvivesHandingOverTheCompleteOnes)
{
    const std::vector<unsigned char> source = RandomBytes(40, 5);
    for (int pending = 0; pending < 8; pending++) {
        CBZip2BitWriter writer;
        std::vector<unsigned char> out;
        writer.PutBits(0, pending);
        writer.PutSpan(source.data(), 3, 150);
        std::vector<unsigned char> first;
        first.swap(writer.Bytes());
        EXPECT_TRUE(writer.Bytes().empty());
        EXPECT_EQ(writer.PendingCount(), (pending + 150) % 8);
        writer.PutSpan(source.data() + 19, 1, 100);  // from bit 153
        writer.AlignToByte();
        out = first;
        out.insert(out.end(), writer.Bytes().begin(), writer.Bytes().end());
        EXPECT_EQ(BitText(out, static_cast<size_t>(pending) + 250),
                  std::string(static_cast<size_t>(pending), '0') + BitText(source, 253).substr(3))
            << "pending " << pending;
    }
}

TEST(BZip2BitWriter, PutTakesUpTo32Bits)
{
    CBZip2BitWriter writer;
    writer.PutBits(1, 1);
    writer.PutBits(0xDEADBEEF, 32);
    writer.PutBits(0x7F, 7);
    ASSERT_EQ(writer.Bytes().size(), 5u);
    std::string expected = BitText({0xDE, 0xAD, 0xBE, 0xEF}, 32);
    expected.insert(expected.begin(), '1');
    expected.append(7, '1');
    EXPECT_EQ(BitText(writer.Bytes(), 40), expected);
}

TEST(BZip2BitWriter, BitsAtAnyOffset)
{
    const std::vector<unsigned char> bytes = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0xFF, 0x00};
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 0, 48), CBZip2Layout::blockMagic);
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 4, 8), 0x14u);
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 47, 2), 0x3u);  // last bit of 0x59, first of 0xFF
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 55, 1), 1u);
    EXPECT_EQ(BZip2BitsAt(bytes.data(), 56, 8), 0u);
}

// Both magics at every bit offset, with noise around them.
TEST(BZip2MagicScanner, FindsEitherMagicAtEveryBitOffset)
{
    CBZip2MagicScanner scanner;
    for (uint64_t magic : {CBZip2Layout::blockMagic, CBZip2Layout::endMagic}) {
        for (int offset = 0; offset < 8; offset++) {
            CBZip2BitWriter writer;
            writer.PutBits(0, 16);  // two zero bytes match neither magic's bits
            writer.PutBits(0, offset);
            writer.PutBits(static_cast<uint32_t>(magic >> 16), 32);
            writer.PutBits(static_cast<uint32_t>(magic & 0xFFFF), 16);
            writer.PutBits(0, 20);
            writer.AlignToByte();
            const std::vector<unsigned char>& data = writer.Bytes();
            uint64_t found = 0;
            bool isEnd = false;
            ASSERT_TRUE(scanner.Find(data.data(), data.size(), 0, found, isEnd)) << offset;
            EXPECT_EQ(found, 16u + static_cast<uint64_t>(offset));
            EXPECT_EQ(isEnd, magic == CBZip2Layout::endMagic);
            // Not found when the search starts past it, nor when its last bit is cut off.
            EXPECT_FALSE(scanner.Find(data.data(), data.size(), found + 1, found, isEnd)) << offset;
            EXPECT_FALSE(scanner.Find(data.data(), (16 + static_cast<uint64_t>(offset) + 47) / 8, 0, found, isEnd))
                << offset;
        }
    }
}

// Two magics: the first one found first; a search from just past it finds
// the second one, even when it starts right after the first.
TEST(BZip2MagicScanner, FindsMagicsInOrder)
{
    CBZip2BitWriter writer;
    writer.PutBits(1, 3);
    for (uint64_t magic : {CBZip2Layout::endMagic, CBZip2Layout::blockMagic}) {
        writer.PutBits(static_cast<uint32_t>(magic >> 16), 32);
        writer.PutBits(static_cast<uint32_t>(magic & 0xFFFF), 16);
    }
    writer.AlignToByte();
    const std::vector<unsigned char>& data = writer.Bytes();
    CBZip2MagicScanner scanner;
    uint64_t found = 0;
    bool isEnd = false;
    ASSERT_TRUE(scanner.Find(data.data(), data.size(), 0, found, isEnd));
    EXPECT_EQ(found, 3u);
    EXPECT_TRUE(isEnd);
    ASSERT_TRUE(scanner.Find(data.data(), data.size(), 4, found, isEnd));
    EXPECT_EQ(found, 51u);
    EXPECT_FALSE(isEnd);
}

// The cutter at level 1 (blocks of 99 981 bytes after the run-length step):
// where the first cut falls for data without runs, for runs of 4 (5 bytes
// each in the block) and runs of 255 (5 bytes each, entered when the next
// byte comes).
TEST(BZip2BlockCutter, CutsWhereTheBlockWouldOverflow)
{
    struct Case
    {
        const char* what;
        int runLength;
        size_t firstCut;
    };
    const size_t limit = 99981;
    const Case cases[] = {
        {"no runs", 1, limit},                     // the byte that enters byte `limit` starts block two
        {"runs of 4", 4, (limit + 4) / 5 * 4},     // 19997 runs of 4 fill 99985 bytes
        {"runs of 255", 255, (limit + 4) / 5 * 255},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> data;
        for (size_t i = 0; data.size() < 3 * limit * 51; i++)
            data.insert(data.end(), static_cast<size_t>(c.runLength), static_cast<unsigned char>(i % 2 ? 'a' : 'b'));
        CBZip2BlockCutter cutter(1);
        // Fed in pieces of 1000 bytes: the cut must not depend on them.
        size_t at = 0;
        size_t cut = 0;
        while (at < data.size() && cut == 0) {
            size_t piece = std::min<size_t>(1000, data.size() - at);
            size_t taken = cutter.Take(data.data() + at, piece);
            at += taken;
            if (taken < piece)
                cut = at;
        }
        EXPECT_EQ(cut, c.firstCut) << c.what;
        // The next block starts afresh: the same data cuts again a block later.
        size_t again = cutter.Take(data.data() + at, data.size() - at);
        EXPECT_EQ(again, c.firstCut) << c.what;
    }
}

}  // namespace
