// The compressing and decompressing filters together, over real files, and
// against the command-line tools.
#include <gtest/gtest.h>

#include "StreamReadFile.h"
#include "StreamTestUtil.h"
#include "StreamWriteFile.h"
#include "common/TestUtil.h"

using namespace streamtest;
using testutil::Quote;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Each TEST_P below runs once per entry of allFormats and takes its writer, reader and tool from
// GetParam().
class FormatTest : public testing::TestWithParam<TFormat>
{
};

// Writes data through the write filter into a file, in pieces of the odd
// sizes given, cycling.
void WriteCompressed(const TFormat& format, const std::string& path, const std::string& data,
                     const std::vector<int>& pieces)
{
    // Declared before filter, which writes into it, so that the filter is destroyed first.
    CStreamWriteFile file(Estring(path.c_str()), false);
    auto filter = format.writer(&file, 6);
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        // The last piece is cut to what is left. The round trip's pieces add up to 70408 bytes a
        // cycle, so 3 MiB + 17 bytes take 44 full cycles, then 1, 4093 and a third piece cut from
        // 65537 to 43699. Empty data skips the loop, and CloseAll alone has to produce the valid
        // empty stream.
        size_t n = std::min(static_cast<size_t>(pieces[i % pieces.size()]), data.size() - pos);
        // A failed ASSERT leaves only this helper; the calling test goes on and reads whatever the
        // file holds.
        ASSERT_TRUE(filter->Write(data.data() + pos, static_cast<int>(n)));
        pos += n;
    }
    // Ends the compressed stream and closes the file, which callers then open again by its path.
    ASSERT_TRUE(filter->CloseAll()) << filter->GetWriteError().message.str();
}

TReadResult ReadCompressed(const TFormat& format, const std::string& path, int bufferSize)
{
    CStreamReadFile file(Estring(path.c_str()));
    auto filter = format.reader(&file);
    return ReadAll(*filter, bufferSize);
}

TEST_P(FormatTest, RoundTripThroughFiles)
{
    struct Case
    {
        size_t size;
        std::vector<int> readBuffers;
    };
    // One-byte reads are kept to the tiny sizes; the large case uses odd buffer sizes that don't
    // line up with the pieces written.
    const Case cases[] = {
        {0, {1, 4099}},
        {1, {1, 4099}},
        {3 * 1024 * 1024 + 17, {4099, 100003}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string data = MixedData(c.size);
        WriteCompressed(GetParam(), dir / "f", data, {1, 4093, 65537, 777});
        for (int bufferSize : c.readBuffers) {
            TReadResult r = ReadCompressed(GetParam(), dir / "f", bufferSize);
            EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of data.
            EXPECT_TRUE(r.data == data) << "size " << c.size << ", buffer " << bufferSize << ": got " << r.data.size();
        }
    }
}

// Our output is read by the tool, the tool's output by us; the empty stream
// included.
TEST_P(FormatTest, InteroperatesWithTheTool)
{
    const char* tool = GetParam().tool;
    for (size_t size : {size_t(0), size_t(1 << 20)}) {
        TempDir dir;
        const std::string data = MixedData(size, 7);
        WriteCompressed(GetParam(), dir / "ours", data, {65536});
        // The tool reads standard input, so the missing suffix of the file name doesn't matter to
        // it.
        auto decoded = testutil::Run(std::string(tool) + " -dc < " + Quote(dir / "ours"));
        EXPECT_EQ(decoded.status, 0) << tool;
        EXPECT_TRUE(decoded.out == data) << tool << " -d of our output, size " << size;

        WriteFile(dir / "plain", data);
        ASSERT_EQ(testutil::Run(std::string(tool) + " -6 -c < " + Quote(dir / "plain") + " > " + Quote(dir / "theirs")).status, 0);
        TReadResult r = ReadCompressed(GetParam(), dir / "theirs", 65536);
        EXPECT_EQ(r.error.type, EStreamError::errNone) << r.error.message.str();
        EXPECT_TRUE(r.data == data) << "our reading of " << tool << " output, size " << size;
    }
}

TEST(CompressedFormat, HeadersShowFormatLevelAndCheck)
{
    struct Case
    {
        const TFormat& format;
        int level;
        std::string prefix;
    };
    // The xz prefix contains zero bytes, so its length of 8 is given explicitly; its literal is
    // split after \xFD because the 7 would otherwise be read as another hex digit.
    const Case cases[] = {
        {gzipFormat, 6, std::string("\x1F\x8B\x08", 3)},      // magic, method deflate
        {bzip2Format, 6, "BZh6"},                              // block size 600 000 bytes
        {bzip2Format, 1, "BZh1"},
        {xzFormat, 6, std::string("\xFD" "7zXZ\0" "\0\x04", 8)},  // magic, stream flags: CRC64
    };
    for (const Case& c : cases) {
        CRecordingWrite out;
        auto filter = c.format.writer(&out, c.level);
        ASSERT_TRUE(filter->Write("some data", 9));
        // Nine bytes may stay inside the encoder until Close, so the header is checked only
        // afterwards.
        ASSERT_TRUE(filter->Close());
        EXPECT_EQ(out.data.substr(0, c.prefix.size()), c.prefix) << c.format.name << " level " << c.level;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, testing::ValuesIn(allFormats), FormatName);

}  // namespace
