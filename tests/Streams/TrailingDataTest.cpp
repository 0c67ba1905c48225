// What follows the last stream, for every reader alike: zero padding is
// nothing, other bytes end the data and are counted by TrailingBytes(), a
// stream whose first byte was damaged among them.
#include <gtest/gtest.h>

#include <functional>

#include "SpliceMap.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamTestUtil.h"

using namespace streamtest;

namespace {

// A reader of a format, and how the test data is compressed for it.
struct TReader
{
    const char* name;
    const TFormat& format;  // writes the streams
    std::function<std::unique_ptr<IStreamReadFilter>(IStreamRead*, ISpliceMap*)> make;
    size_t magicLength;       // bytes that say a stream starts
    bool padsBetweenStreams;  // a stream after zero padding is read on (xz)
};

const TReader kReaders[] = {
    {"gzip", gzipFormat, [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterGzip>(in); }, 2, false},
    {"gzip_blocks", gzipFormat,
     [](IStreamRead* in, ISpliceMap* map) { return std::make_unique<CStreamReadFilterGzip>(in, map); }, 2, false},
    {"gzip_isal", gzipFormat,
     [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterGzipIsal>(in); }, 2, false},
    {"gzip_isal_blocks", gzipFormat,
     [](IStreamRead* in, ISpliceMap* map) { return std::make_unique<CStreamReadFilterGzipIsal>(in, map, 4096); }, 2,
     false},
    {"bzip2", bzip2Format, [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterBZip2>(in); }, 4,
     false},
    {"bzip2_parallel", bzip2Format,
     [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterBZip2Parallel>(in, 2); }, 4, false},
    {"bzip2_blocks", bzip2Format,
     [](IStreamRead* in, ISpliceMap* map) {
         return std::make_unique<CStreamReadFilterBZip2Parallel>(in, 2, nullptr, map);
     },
     4, false},
    {"xz", xzFormat, [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterXz>(in); }, 6, true},
    {"xz_multiblock_threads", xzThreadsFormat,
     [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterXz>(in, 3); }, 6, true},
    {"xz_blocks", xzFormat,
     [](IStreamRead* in, ISpliceMap* map) { return std::make_unique<CStreamReadFilterXzBlocks>(in, map, 1); }, 6, true},
    {"xz_blocks_multiblock_threads", xzThreadsFormat,
     [](IStreamRead* in, ISpliceMap* map) { return std::make_unique<CStreamReadFilterXzBlocks>(in, map, 3); }, 6, true},
    {"zstd", zstdFormat, [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterZstd>(in); }, 4,
     false},
};

const std::string partA = MixedData(150000, 21);
const std::string partB = MixedData(90000, 22);

struct TTail
{
    std::string label;
    std::string bytes;    // after the stream of partA
    long long trailing;   // TrailingBytes() expected
    bool secondIsRead;    // the data is partA + partB
    bool fails = false;   // a stream starts and is damaged: an error, after no more than partA
};

// The tails for one reader; second is partB compressed in its format.
std::vector<TTail> Tails(const TReader& reader, const std::string& second)
{
    std::string damaged = second;
    damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
    const std::string pad(4, '\0');
    const long long whole = static_cast<long long>(second.size());
    const size_t magic = reader.magicLength;
    return {
        {"nothing", "", 0, false},
        {"zero padding", std::string(10240, '\0'), 0, false},
        {"three zero bytes", std::string(3, '\0'), 0, false},
        {"garbage", "garbage", 7, false},
        {"padding, then garbage", pad + "garbage", 7, false},
        {"garbage, then zeros", "garbage" + std::string(100, '\0'), 107, false},
        {"one byte of a magic", second.substr(0, 1), 1, false},
        {"a magic but its last byte", second.substr(0, magic - 1), static_cast<long long>(magic - 1), false},
        {"a whole magic, then garbage", second.substr(0, magic) + "garbage after the magic", 0, false, true},
        {"damaged second stream", damaged, whole, false},
        {"padding, then a damaged second stream", pad + damaged, whole, false},
        {"padding, then a second stream", pad + second, reader.padsBetweenStreams ? 0 : whole,
         reader.padsBetweenStreams},
        {"a second stream", second, 0, true},
    };
}

// Every reader, every tail, with the input cut around the stream's end, so
// that the magic and the padding fall across refills.
TEST(TrailingData, EveryReaderCountsWhatFollowsTheLastStream)
{
    for (const TReader& reader : kReaders) {
        const std::string first = Compress(reader.format, partA);
        const std::string second = Compress(reader.format, partB);
        for (const TTail& tail : Tails(reader, second)) {
            for (size_t cut : {first.size() - 1, first.size(), first.size() + 1, first.size() + 2}) {
                SCOPED_TRACE(std::string(reader.name) + ", " + tail.label + ", cut at " + std::to_string(cut));
                CScriptedRead input(first + tail.bytes);
                input.cuts = {cut};
                CSpliceMap map;
                auto filter = reader.make(&input, &map);
                TReadResult r = ReadAll(*filter, 65536);
                EXPECT_EQ(r.error.type, tail.fails ? EStreamError::errStream : EStreamError::errNone)
                    << r.error.message.str();
                if (tail.fails) {
                    EXPECT_TRUE(partA.compare(0, r.data.size(), r.data) == 0) << r.data.size();
                } else {
                    EXPECT_TRUE(r.data == (tail.secondIsRead ? partA + partB : partA)) << r.data.size();
                }
                EXPECT_EQ(filter->TrailingBytes(), tail.trailing);
            }
        }
    }
}

// The trailing bytes are read to the end of the input, so a failure there
// is the reader's failure, with the input's record.
TEST(TrailingData, AFailureOfInputAfterTheLastStreamIsReported)
{
    for (const TReader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        CScriptedRead input(Compress(reader.format, partA) + "garbage");
        input.failure = EStreamError(EStreamError::errOS, 5, "Input/output error (5)");
        CSpliceMap map;
        auto filter = reader.make(&input, &map);
        TReadResult r = ReadAll(*filter, 65536);
        EXPECT_EQ(r.error.type, EStreamError::errOS);
        EXPECT_STREQ(r.error.message.str(), "Input/output error (5)");
    }
}

}  // namespace
