// The codec table's rows: each one's writer and reader agree, and the
// stream tests' own format tables cover every row.
#include <gtest/gtest.h>

#include <algorithm>

#include "CodecTable.h"
#include "SmartPtr.h"
#include "SpliceMap.h"
#include "StreamTestUtil.h"
#include "common/SpliceHarness.h"

using namespace streamtest;

namespace {

// data through the row's writer on threads workers at level (0: the
// default), in pieces of odd sizes.
std::string WriteThroughRow(const TCodecRow& row, const std::string& data, int level, int threads)
{
    CRecordingWrite out;
    TSmartPtr<IStreamWriteFilter> writer(row.writer(&out, level, threads, nullptr, nullptr));
    const int pieces[] = {1, 4093, 65537, 777};
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        size_t n = std::min(static_cast<size_t>(pieces[i % 4]), data.size() - pos);
        EXPECT_TRUE(writer->Write(data.data() + pos, static_cast<int>(n)));
        pos += n;
    }
    EXPECT_TRUE(writer->CloseAll()) << writer->GetWriteError().message.str();
    return out.data;
}

// Every row round-trips through its own writer and reader, at its lowest
// and its default level, on one and on three threads, and the same bytes
// come out for any thread count; a row that splices reads the same data
// with its block-reporting reader, which reports blocks to the map.
TEST(CodecRow, EveryRowRoundTrips)
{
    const std::string data = MixedData(700 * 1024, 7);
    for (const TCodecRow* row : CCodecTable::Rows()) {
        for (int level : {row->lowLevel, 0}) {
            SCOPED_TRACE(std::string(row->name) + " level " + std::to_string(level));
            const std::string one = WriteThroughRow(*row, data, level, 1);
            EXPECT_TRUE(WriteThroughRow(*row, data, level, testThreads) == one);
            if (row->HasLevels()) {
                EXPECT_LT(one.size(), data.size());
            }
            for (int threads : {1, testThreads}) {
                CScriptedRead input(one, 5000);
                TSmartPtr<IStreamReadFilter> reader(row->reader(&input, threads, nullptr, nullptr));
                TReadResult r = ReadAll(*reader, 4099);
                EXPECT_FALSE(r.error.Failed()) << r.error.message.str();
                EXPECT_TRUE(r.data == data) << threads << " threads";
            }
            if (row->spliceWriter == nullptr)
                continue;
            CScriptedRead input(one);
            CSpliceMap map;
            TSmartPtr<IStreamReadFilter> reader(row->reader(&input, 2, nullptr, &map));
            TReadResult r = ReadAll(*reader, 65536);
            EXPECT_FALSE(r.error.Failed()) << r.error.message.str();
            EXPECT_TRUE(r.data == data);
        }
    }
}

// A format added to the program is tested by the stream tests at once: each
// row that compresses has an engine in allFormats, each row that splices an
// entry in the splice harness's table.
TEST(CodecRow, TestTablesCoverEveryRow)
{
    for (const TCodecRow* row : CCodecTable::Rows()) {
        SCOPED_TRACE(row->name);
        const bool inFormats =
            std::any_of(std::begin(allFormats), std::end(allFormats), [&](const TFormat& f) { return f.row == row; });
        EXPECT_EQ(inFormats, row->HasLevels());
        const bool inSplice = std::any_of(std::begin(splicetest::allSpliceFormats), std::end(splicetest::allSpliceFormats),
                                          [&](const splicetest::TSpliceFormat* f) { return f->row == row; });
        EXPECT_EQ(inSplice, row->spliceWriter != nullptr);
    }
}

}  // namespace
