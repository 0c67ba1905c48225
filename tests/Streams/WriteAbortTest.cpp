// Abandoning a write stream: after Abort, or when a stream is destroyed
// unclosed, nothing more reaches the stream below, and what did reach it
// is a stream cut short that the format's own tool rejects.
#include <gtest/gtest.h>

#include <functional>

#include "SpliceMap.h"
#include "StreamTestUtil.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "StreamWriteFilterPlain.h"
#include "common/SpliceHarness.h"
#include "common/TestUtil.h"

using namespace streamtest;
using testutil::Quote;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// One write filter, and the tool that tests its format (null: none).
// Splicing filters get a map without kept runs: all their data is fresh.
struct TAbortCase
{
    const char* name;
    const char* tool;
    std::function<IStreamWriteFilter*(IStreamWrite*, ISpliceMap&, CFileReadAt&)> make;
};

const TAbortCase abortCases[] = {
    {"gzip", "gzip", [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) { return new CStreamWriteFilterGzip(o, 6); }},
    {"bzip2", "bzip2", [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) { return new CStreamWriteFilterBZip2(o, 6); }},
    {"xz", "xz", [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) { return new CStreamWriteFilterXz(o, 6); }},
    {"gzipParallel", "gzip",
     [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) { return new CStreamWriteFilterGzipParallel(o, 6, testThreads); }},
    {"bzip2Parallel", "bzip2",
     [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) { return new CStreamWriteFilterBZip2Parallel(o, 6, testThreads); }},
    {"xzThreads", "xz",
     [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) {
         return new CStreamWriteFilterXz(o, 6, testThreads, testBlockSize);
     }},
    {"zstdThreads", "zstd",
     [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) {
         return new CStreamWriteFilterZstd(o, 3, testThreads, testBlockSize);
     }},
    {"gzipSpliceAsync", "gzip", splicetest::kGzipSplice.writer},
    {"bzip2Splice", "bzip2", splicetest::kBZip2Splice.writer},
    {"xzSpliceThreads", "xz", splicetest::kXzSplice.writer},
    {"plain", nullptr, [](IStreamWrite* o, ISpliceMap&, CFileReadAt&) { return new CStreamWriteFilterPlain(o); }},
};

class WriteAbort : public testing::TestWithParam<TAbortCase>
{
protected:
    std::unique_ptr<IStreamWriteFilter> Make(IStreamWrite* output)
    {
        return std::unique_ptr<IStreamWriteFilter>(GetParam().make(output, map, old));
    }

    // Enough data that every filter has passed some of it on.
    static void WriteData(IStreamWriteFilter& filter)
    {
        static const std::string data = MixedData(3 * 1024 * 1024, 7);
        for (size_t at = 0; at < data.size(); at += 65536)
            ASSERT_TRUE(filter.Write(data.data() + at, 65536)) << filter.GetWriteError().message.str();
    }

    // The exit status of the format's tool testing bytes; 0: it accepts them.
    int ToolTest(const std::string& bytes)
    {
        WriteFile(dir / "out", bytes);
        return testutil::Run(std::string(GetParam().tool) + " -t " + Quote(dir / "out") + " 2>/dev/null").status;
    }

    void ExpectRejected(const std::string& bytes)
    {
        if (GetParam().tool != nullptr) {
            EXPECT_NE(ToolTest(bytes), 0) << bytes.size() << " bytes taken for a whole stream";
        }
    }

    CSpliceMap map;
    CFileReadAt old;
    TempDir dir;
};

std::string CaseName(const testing::TestParamInfo<TAbortCase>& info) { return info.param.name; }

// Abort adds nothing, leaves the stream below alone, and every later Write
// and Close fails with the abandoned record.
TEST_P(WriteAbort, AbortEndsTheStreamShortAndRefusesMore)
{
    CRecordingWrite out;
    auto filter = Make(&out);
    WriteData(*filter);
    filter->Abort();
    const size_t size = out.data.size();
    EXPECT_FALSE(filter->Write("more", 4));
    EXPECT_STREQ(filter->GetWriteError().message.str(), "Stream abandoned");
    EXPECT_FALSE(filter->Close());
    EXPECT_FALSE(filter->CloseAll());
    filter->Abort();
    filter.reset();
    EXPECT_EQ(out.data.size(), size);
    EXPECT_EQ(out.closes, 0);
    EXPECT_EQ(out.aborts, 0);
    ExpectRejected(out.data);
}

// A stream destroyed without Close is abandoned, not finished.
TEST_P(WriteAbort, DestroyedUnclosedIsAbandoned)
{
    CRecordingWrite out;
    {
        auto filter = Make(&out);
        WriteData(*filter);
    }
    EXPECT_EQ(out.closes + out.aborts, 0);
    ExpectRejected(out.data);
}

TEST_P(WriteAbort, AbortAllAbandonsTheStreamBelow)
{
    CRecordingWrite out;
    auto filter = Make(&out);
    ASSERT_TRUE(filter->Write("data", 4));
    filter->AbortAll();
    EXPECT_EQ(out.aborts, 1);
    EXPECT_EQ(out.closes, 0);
}

// After a completed Close the stream is whole, and Abort changes nothing.
TEST_P(WriteAbort, AbortAfterCloseChangesNothing)
{
    CRecordingWrite out;
    auto filter = Make(&out);
    ASSERT_TRUE(filter->Write("data", 4));
    ASSERT_TRUE(filter->Close()) << filter->GetWriteError().message.str();
    const std::string closed = out.data;
    filter->Abort();
    EXPECT_TRUE(filter->Close());
    filter.reset();
    EXPECT_TRUE(out.data == closed);
    if (GetParam().tool != nullptr) {
        EXPECT_EQ(ToolTest(out.data), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, WriteAbort, testing::ValuesIn(abortCases), CaseName);

// The thread drops what is queued; only what it had written before stays.
TEST(StreamWriteFilterAsync, AbortDropsWhatIsQueued)
{
    CRecordingWrite out;
    CStreamWriteFilterAsync filter(&out, 4, 2);
    ASSERT_TRUE(filter.Write("0123456789", 10));
    filter.AbortAll();
    EXPECT_TRUE(out.data == "0123" || out.data == "01234567") << out.data;
    EXPECT_EQ(out.aborts, 1);
    EXPECT_FALSE(filter.Write("x", 1));
    EXPECT_FALSE(filter.Close());
    EXPECT_STREQ(filter.GetWriteError().message.str(), "Stream abandoned");
    EXPECT_EQ(out.closes, 0);
}

// Below the thread, running out of memory is a failure like any other.
TEST(StreamWriteFilterAsync, OutOfMemoryBelowIsAFailure)
{
    struct CThrowingWrite : CRecordingWrite
    {
        bool Write(const void*, int) override { throw std::bad_alloc(); }
    } out;
    CStreamWriteFilterAsync filter(&out, 4, 2);
    (void)filter.Write("0123456789", 10);  // may fail already
    EXPECT_FALSE(filter.Close());
    EXPECT_EQ(filter.GetWriteError().type, EStreamError::errMemory);
}

}  // namespace
