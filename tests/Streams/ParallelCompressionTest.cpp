// The multi-threaded compressing filters: sizes around their chunk, block
// and frame boundaries, the same bytes for any thread count, what the tools
// make of the output, and gzip's single member.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <zlib.h>

#include "StreamTestUtil.h"
#include "StreamWriteFile.h"
#include "common/TestUtil.h"

using namespace streamtest;
using testutil::Quote;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// A parallel writer, the unit it cuts the data into, and its reader.
struct TParallelCodec
{
    const char* name;
    const char* tool;
    size_t unit;  // chunk, block or frame size in uncompressed bytes
    std::unique_ptr<IStreamWriteFilter> (*writer)(IStreamWrite* output, int threads);
    std::unique_ptr<IStreamReadFilter> (*reader)(IStreamRead* input);
};

const TParallelCodec codecs[] = {
    {"gzip", "gzip", CStreamWriteFilterGzipParallel::chunkSize,
     [](IStreamWrite* o, int threads) -> std::unique_ptr<IStreamWriteFilter> {
         return std::make_unique<CStreamWriteFilterGzipParallel>(o, 6, threads);
     },
     MakeReader<CStreamReadFilterGzip>},
    {"xz", "xz", testBlockSize,
     [](IStreamWrite* o, int threads) -> std::unique_ptr<IStreamWriteFilter> {
         return std::make_unique<CStreamWriteFilterXz>(o, 6, threads, testBlockSize);
     },
     [](IStreamRead* i) -> std::unique_ptr<IStreamReadFilter> { return std::make_unique<CStreamReadFilterXz>(i, 2); }},
    {"zstd", "zstd", testBlockSize,
     [](IStreamWrite* o, int threads) -> std::unique_ptr<IStreamWriteFilter> {
         return std::make_unique<CStreamWriteFilterZstd>(o, 3, threads, testBlockSize);
     },
     MakeReader<CStreamReadFilterZstd>},
};

class ParallelCodecTest : public testing::TestWithParam<TParallelCodec>
{
};

std::string CodecName(const testing::TestParamInfo<TParallelCodec>& info) { return info.param.name; }

// Writes data in pieces of odd sizes, cycling, so that the pieces straddle
// every boundary.
std::string CompressInPieces(const TParallelCodec& codec, const std::string& data, int threads)
{
    static const size_t pieces[] = {1, 4093, 65537, 777, 200003};
    CRecordingWrite out;
    auto filter = codec.writer(&out, threads);
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        size_t n = std::min(pieces[i % 5], data.size() - pos);
        EXPECT_TRUE(filter->Write(data.data() + pos, static_cast<int>(n)));
        pos += n;
    }
    EXPECT_TRUE(filter->Close()) << filter->GetWriteError().message.str();
    return out.data;
}

TReadResult DecompressWith(const TParallelCodec& codec, const std::string& compressed)
{
    CScriptedRead input(compressed, 10007);
    auto filter = codec.reader(&input);
    return ReadAll(*filter, 65536);
}

TEST_P(ParallelCodecTest, SizesAroundTheUnitRoundTripAndPassTheTool)
{
    const TParallelCodec& codec = GetParam();
    const size_t unit = codec.unit;
    for (size_t size : {size_t(0), size_t(1), unit - 1, unit, unit + 1, 2 * unit, 20 * unit + 5}) {
        const std::string data = MixedData(size, static_cast<unsigned>(size));
        const std::string compressed = CompressInPieces(codec, data, 2);
        TReadResult r = DecompressWith(codec, compressed);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << size << ": " << r.error.message.str();
        EXPECT_TRUE(r.data == data) << "size " << size << ": got " << r.data.size();

        TempDir dir;
        WriteFile(dir / "c", compressed);
        WriteFile(dir / "plain", data);
        const std::string tool = codec.tool;
        EXPECT_EQ(testutil::Run(tool + " -t " + Quote(dir / "c") + " 2>&1").status, 0) << tool << " -t, size " << size;
        EXPECT_EQ(testutil::Run(tool + " -dc < " + Quote(dir / "c") + " | cmp -s - " + Quote(dir / "plain")).status, 0)
            << tool << " -d, size " << size;
    }
}

TEST_P(ParallelCodecTest, SameBytesForAnyThreadCount)
{
    const std::string data = MixedData(12 * GetParam().unit + 333, 5);
    const std::string one = CompressInPieces(GetParam(), data, 1);
    for (int threads : {2, 4}) {
        const std::string more = CompressInPieces(GetParam(), data, threads);
        EXPECT_EQ(more.size(), one.size()) << threads << " threads";
        EXPECT_TRUE(more == one) << threads << " threads";
    }
    EXPECT_TRUE(DecompressWith(GetParam(), one).data == data);
}

// A failure of output stops the filter: every later Write fails with the
// same record, Close too, and the destructor still joins the workers.
TEST_P(ParallelCodecTest, AfterAnOutputFailureEveryWriteFails)
{
    const std::string data = MixedData(8 * GetParam().unit, 9);
    CRecordingWrite out;
    out.failAfterWrites = 1;
    auto filter = GetParam().writer(&out, 2);
    bool ok = true;
    for (size_t pos = 0; pos < data.size() && ok; pos += 65536)
        ok = filter->Write(data.data() + pos, 65536);
    if (ok)
        ok = filter->Close();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(filter->Write("more", 4));
    EXPECT_FALSE(filter->Close());
    EXPECT_FALSE(filter->Close());
    EXPECT_EQ(filter->GetWriteError().code, 28);
    EXPECT_STREQ(filter->GetWriteError().message.str(), "No space left on device (28)");
    EXPECT_EQ(out.writes, 1);
}

// The compressed data is complete after Close: a Write then would be lost,
// so it fails and leaves the output as it was.
TEST_P(ParallelCodecTest, WriteAfterCloseFails)
{
    CRecordingWrite out;
    auto filter = GetParam().writer(&out, 2);
    ASSERT_TRUE(filter->Write("data", 4));
    ASSERT_TRUE(filter->Close());
    const std::string closed = out.data;
    EXPECT_FALSE(filter->Write("late", 4));
    EXPECT_STREQ(filter->GetWriteError().message.str(), "Compression error");
    EXPECT_EQ(out.data, closed);
    EXPECT_TRUE(DecompressWith(GetParam(), closed).data == "data");
}

INSTANTIATE_TEST_SUITE_P(Codecs, ParallelCodecTest, testing::ValuesIn(codecs), CodecName);

// The sizes as the filters are built for use: 8 MiB xz blocks and 32 MiB
// zstd frames, one unit and one byte; the tool sees two blocks or frames.
TEST(ParallelCodecDefaults, DefaultBlockAndFrameSizes)
{
    struct Case
    {
        const char* tool;
        uint64_t unit;
        std::unique_ptr<IStreamWriteFilter> (*writer)(IStreamWrite* output);
        std::string listCommand;  // prints the number of blocks or frames
    };
    const Case cases[] = {
        {"xz", CStreamWriteFilterXz::defaultBlockSize,
         [](IStreamWrite* o) -> std::unique_ptr<IStreamWriteFilter> {
             return std::make_unique<CStreamWriteFilterXz>(o, 1, 2);
         },
         "xz --robot -l %s | awk '$1 == \"totals\" { print $3 }'"},
        {"zstd", CStreamWriteFilterZstd::defaultFrameSize,
         [](IStreamWrite* o) -> std::unique_ptr<IStreamWriteFilter> {
             return std::make_unique<CStreamWriteFilterZstd>(o, 1, 2);
         },
         "zstd -lv %s | awk '/Frames:/ { print $NF }'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string data = MixedData(c.unit + 1, 11);
        {
            CStreamWriteFile file(Estring((dir / "c").c_str()), false);
            auto filter = c.writer(&file);
            ASSERT_TRUE(filter->Write(data.data(), static_cast<int>(data.size())));
            ASSERT_TRUE(filter->CloseAll());
        }
        WriteFile(dir / "plain", data);
        EXPECT_EQ(testutil::Run(std::string(c.tool) + " -dc < " + Quote(dir / "c") + " | cmp -s - " + Quote(dir / "plain"))
                      .status,
                  0)
            << c.tool;
        std::string command = c.listCommand;
        command.replace(command.find("%s"), 2, Quote(dir / "c"));
        EXPECT_EQ(testutil::Run(command).out, "2\n") << command;
    }
}

// The whole output is one gzip member: a gzip header as zlib writes it, and
// zlib's gzip inflater reaches the member's end exactly at the file's end.
TEST(GzipParallel, OutputIsOneMember)
{
    const std::string data = MixedData(20 * CStreamWriteFilterGzipParallel::chunkSize + 99, 3);
    const std::string gz = CompressInPieces(codecs[0], data, 2);
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10));

    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out(data.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the first member";
    EXPECT_EQ(z.total_out, data.size());
    out.resize(z.total_out);
    EXPECT_TRUE(out == data);
    inflateEnd(&z);
}

// The headers under /usr/include, in path order, up to size bytes: real
// text of the kind tar archives hold, which the compiler's installation
// guarantees.
std::string SystemHeaders(size_t size)
{
    std::vector<std::filesystem::path> paths;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/include", ignored))
        if (entry.is_regular_file(ignored))
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::string data;
    for (size_t i = 0; i < paths.size() && data.size() < size; ++i)
        data += testutil::ReadFile(paths[i].string());
    data.resize(std::min(data.size(), size));
    return data;
}

// Chunks compressed on their own lose the matches into the chunk before;
// libdeflate's better blocks at the level gzip's level is given make up
// for that: on real text the member is no larger than zlib's one stream
// at the same level, give or take half a percent.
TEST(GzipParallel, CompressesAsWellAsOneStream)
{
    const std::string data = SystemHeaders(8 * CStreamWriteFilterGzipParallel::chunkSize);
    ASSERT_GT(data.size(), 2 * size_t(CStreamWriteFilterGzipParallel::chunkSize)) << "too few headers";
    const size_t parallel = CompressInPieces(codecs[0], data, 2).size();
    const size_t single = Compress(gzipFormat, data).size();
    EXPECT_LE(static_cast<double>(parallel), static_cast<double>(single) * 1.005) << parallel << " vs " << single;
}

// The encoder threads give way when their memory would exceed the budget;
// the level does not.
TEST(XzThreads, ThreadsFitTheMemoryBudget)
{
    auto usage = [](uint32_t threads) {
        lzma_mt options = {};
        options.preset = 6;
        options.check = LZMA_CHECK_CRC64;
        options.block_size = CStreamWriteFilterXz::defaultBlockSize;
        options.threads = threads;
        return lzma_stream_encoder_mt_memusage(&options);
    };
    const uint64_t block = CStreamWriteFilterXz::defaultBlockSize;
    EXPECT_EQ(CStreamWriteFilterXz::ThreadsWithinMemory(6, 8, block, usage(8)), 8);
    EXPECT_EQ(CStreamWriteFilterXz::ThreadsWithinMemory(6, 8, block, usage(3)), 3);
    EXPECT_EQ(CStreamWriteFilterXz::ThreadsWithinMemory(6, 8, block, usage(3) - 1), 2);
    EXPECT_EQ(CStreamWriteFilterXz::ThreadsWithinMemory(6, 8, block, 1), 1);
    EXPECT_EQ(CStreamWriteFilterXz::ThreadsWithinMemory(6, 0, block, usage(8)), 1);

    CRecordingWrite out;
    CStreamWriteFilterXz filter(&out, 6, 2);
    EXPECT_EQ(filter.Threads(), 2);  // 330 MiB at level 6, far below a quarter of the machines here
}

}  // namespace
