// The compressing write filters against a scripted output: what reaches it,
// and how failures of the encoder and of the output are reported.
#include <gtest/gtest.h>

#include "StreamTestUtil.h"

using namespace streamtest;

namespace {

class CompressTest : public testing::TestWithParam<TFormat>
{
};

const std::string noise = [] {
    std::mt19937 rng(3);
    std::string s(1 << 20, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}();

// Data enough for output to flow during one Write: the parallel gzip writer
// holds up to 2 x threads chunks out on its workers before it
// waits for the oldest; the other writers' noise is kept short, as they
// are slow on it.
const std::string& NoiseFor(const TFormat& format)
{
    static const std::string longNoise = [] {
        std::string s;
        while (s.size() < (2 * testThreads + 1) * size_t(CStreamWriteFilterGzipParallel::chunkSize))
            s += noise;
        return s;
    }();
    return std::string(format.name) == "gzipParallel" ? longNoise : noise;
}

TEST_P(CompressTest, WriteOfNothingWritesNothing)
{
    CRecordingWrite out;
    auto filter = GetParam().writer(&out, 6);
    EXPECT_TRUE(filter->Write("x", 0));
    EXPECT_EQ(out.writes, 0);
    ASSERT_TRUE(filter->Close());
    TReadResult r = Decompress(GetParam(), out.data);  // a valid stream of nothing
    EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
    EXPECT_EQ(r.data, "");
}

// Output comes in pieces of at most 16384 bytes, and what the encoder makes
// during a Write reaches the output during that Write (xz holds the most back).
TEST_P(CompressTest, OutputPiecesAreBounded)
{
    CRecordingWrite out;
    auto filter = GetParam().writer(&out, 6);
    const std::string& data = NoiseFor(GetParam());
    ASSERT_TRUE(filter->Write(data.data(), static_cast<int>(data.size())));
    EXPECT_GT(out.writes, 0);
    ASSERT_TRUE(filter->Close());
    EXPECT_LE(out.maxPiece, 16384);
    EXPECT_TRUE(Decompress(GetParam(), out.data).data == data);
}

TEST_P(CompressTest, SecondCloseAndDestructorAddNothing)
{
    CRecordingWrite out;
    {
        auto filter = GetParam().writer(&out, 6);
        ASSERT_TRUE(filter->Write(noise.data(), 100000));
        ASSERT_TRUE(filter->CloseAll());
        const size_t size = out.data.size();
        EXPECT_TRUE(filter->Close());
        EXPECT_EQ(out.data.size(), size);
        filter.reset();
        EXPECT_EQ(out.data.size(), size);
    }
    EXPECT_TRUE(Decompress(GetParam(), out.data).data == noise.substr(0, 100000));
}

// The output's own record reaches the caller, not "Compression error".
TEST_P(CompressTest, FailingOutputReportsItsOwnError)
{
    CRecordingWrite out;
    out.failAfterWrites = 0;
    auto filter = GetParam().writer(&out, 6);
    const std::string& data = NoiseFor(GetParam());
    EXPECT_FALSE(filter->Write(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(filter->GetWriteError().type, EStreamError::errOS);
    EXPECT_EQ(filter->GetWriteError().code, 28);
    EXPECT_STREQ(filter->GetWriteError().message.str(), "No space left on device (28)");

    CRecordingWrite late;
    auto second = GetParam().writer(&late, 6);
    ASSERT_TRUE(second->Write("small", 5));
    late.failAfterWrites = late.writes;
    EXPECT_FALSE(second->Close());
    EXPECT_EQ(second->GetWriteError().code, 28);
    EXPECT_STREQ(second->GetWriteError().message.str(), "No space left on device (28)");
}

TEST_P(CompressTest, CloseAllClosesTheOutputOrTakesItsError)
{
    CRecordingWrite out;
    auto filter = GetParam().writer(&out, 6);
    ASSERT_TRUE(filter->Write("data", 4));
    EXPECT_TRUE(filter->CloseAll());
    EXPECT_EQ(out.closes, 1);

    CRecordingWrite failing;
    failing.failClose = true;
    auto second = GetParam().writer(&failing, 6);
    EXPECT_FALSE(second->CloseAll());
    EXPECT_EQ(failing.closes, 1);
    EXPECT_EQ(second->GetWriteError().type, EStreamError::errOS);
    EXPECT_STREQ(second->GetWriteError().message.str(), "No space left on device (28)");
}

// A level the library rejects: the data is dropped, Close reports the
// failed init, and CloseAll leaves the output unclosed.
TEST_P(CompressTest, FailedInitShowsAtClose)
{
    if (GetParam().tool == std::string("zstd"))
        GTEST_SKIP() << "libzstd takes every level, clamping it to its range";
    CRecordingWrite out;
    auto filter = GetParam().writer(&out, 10);
    EXPECT_TRUE(filter->Write("data", 4));
    EXPECT_FALSE(filter->CloseAll());
    EXPECT_EQ(out.closes, 0);
    EXPECT_EQ(out.data, "");
    const EStreamError& e = filter->GetWriteError();
    EXPECT_EQ(e.type, EStreamError::errStream);
    EXPECT_STREQ(e.message.str(), "Compression error");
    const int expectedCode = GetParam().tool == std::string("xz") ? 8 : 0;  // xz: LZMA_OPTIONS_ERROR
    EXPECT_EQ(e.code, expectedCode);
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressTest, testing::ValuesIn(allFormats), FormatName);

}  // namespace

extern "C" void bz_internal_error(int code);

TEST(BZip2InternalError, ReportsAndReturns)
{
    testing::internal::CaptureStderr();
    bz_internal_error(1007);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error in BZip2 library: Error code 1007\n");
}
