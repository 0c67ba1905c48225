// The archive processor's pieces that need no archive: the child tar and its
// name list, the codec rows' engines, and the operation switch.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "BZip2Codec.h"
#include "ChildProcess.h"
#include "CodecTable.h"
#include "FileReadAt.h"
#include "GzipCodec.h"
#include "PlainCodec.h"
#include "SpliceMap.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamWriteFilterBZip2Splice.h"
#include "StreamWriteFilterGzipSplice.h"
#include "StreamWriteFilterXzSplice.h"
#include "XzCodec.h"
#include "ZstdCodec.h"
#include "SmartPtr.h"
#include "StreamReadFile.h"
#include "StreamWriteBase.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterGzipIsal.h"
#include "StreamReadFilterPlain.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterZstd.h"
#include "StreamReadNameList.h"
#include "StreamFilterChildProcess.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterPlain.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterZstd.h"
#include "StreamWriteFilterZstdSplice.h"
#include "common/TestUtil.h"
#include "zotar.h"

namespace {

class CRecordingSink : public CStreamWriteBase
{
public:
    bool Write(const void*, int) override { return true; }
    bool Close() override { return true; }
    void Abort() override {}
};

// The name list is every name of the set, in its order, each followed by a
// NUL, however the reader's buffer cuts it.
TEST(TarProcessor, NameListStream)
{
    FnStringCollection names;
    const char* list[] = {"b", "A", "", "back\\slash", "-dash", "line\nfeed", "Dir/Sub/x"};
    for (const char* n : list)
        names.AddString(Estring(n));
    std::string expected;
    for (int i = 0; i < names.GetCount(); i++)
        expected += std::string(names.Get(i)->str()) + '\0';
    for (int room : {1, 2, 5, 4096}) {
        SCOPED_TRACE(room);
        CStreamReadNameList stream(names);
        std::string got;
        std::vector<char> buffer(static_cast<size_t>(room));
        int n = room;
        while (stream.Read(buffer.data(), n)) {
            EXPECT_GT(n, 0);
            got.append(buffer.data(), static_cast<size_t>(n));
            n = room;
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(stream.GetReadError().Failed());
    }
    FnStringCollection none;
    CStreamReadNameList empty(none);
    char c;
    int n = 1;
    EXPECT_FALSE(empty.Read(&c, n));
}

// tar, started by MakeCommand's line in a directory of its own and fed the
// name list, packs exactly the named files: no name unquoted, none taken
// for an option, the working directory that of the child only.
TEST(TarProcessor, TarPacksTheListedNamesVerbatim)
{
    testutil::TempDir dir;
    const std::string names[] = {"a\\101", "-dash", "--checkpoint-action=exec=touch PWNED", "sp ace", "nl\nx",
                                 "quote\"d", "-T"};
    FnStringCollection set;
    for (const std::string& n : names) {
        testutil::WriteFile(dir / n, n);
        set.AddString(Estring(n.c_str()));
    }
    std::string archive;
    {
        CStreamReadNameList list(set);
        CStreamFilterChildProcess tar(CTarProcessor::MakeCommand("tar -f - -c"), Estring(dir.path().c_str()));
        ASSERT_TRUE(tar.Ok());
        tar.RequireWholeInput();
        tar.SetInput(&list);
        char buffer[4096];
        int n = sizeof buffer;
        while (tar.Read(buffer, n)) {
            archive.append(buffer, static_cast<size_t>(n));
            n = sizeof buffer;
        }
        EXPECT_FALSE(tar.GetReadError().Failed());
        EXPECT_EQ(tar.WaitChild(), 0);
    }
    testutil::WriteFile(dir / "out.tar", archive);
    // Each member's name and data, NUL-terminated, as Python's tarfile reads them.
    testutil::WriteFile(dir / "list.py",
                        "import sys, tarfile\n"
                        "t = tarfile.open(sys.argv[1])\n"
                        "for m in t:\n"
                        "    sys.stdout.buffer.write(m.name.encode() + b'\\0' + t.extractfile(m).read() + b'\\0')\n");
    auto members = testutil::Run("python3 " + testutil::Quote(dir / "list.py") + " " + testutil::Quote(dir / "out.tar"));
    std::string expected;
    for (int i = 0; i < set.GetCount(); i++)
        expected += std::string(set.Get(i)->str()) + '\0' + set.Get(i)->str() + '\0';
    EXPECT_EQ(members.out, expected);
    EXPECT_FALSE(testutil::FileExists(dir / "PWNED"));
}

// Each row makes its format's engines: the ordinary pair, and with a
// splice map the reader that reports blocks; a row without a splice writer
// never gets a map.
TEST(TarProcessor, RowsMakeTheirEngines)
{
    testutil::TempDir dir;
    CStreamReadFile none(Estring((dir / "none").c_str()));
    CRecordingSink sink;
    CSpliceMap map;
    CFileReadAt old;
    struct
    {
        const TCodecRow* row;
        const std::type_info& reader;
        const std::type_info& writer;
        const std::type_info* spliceReader;  // null: no splice writer
        const std::type_info* spliceWriter;
    } cases[] = {
        {&gzipCodec, typeid(CStreamReadFilterGzipIsal), typeid(CStreamWriteFilterGzipParallel),
         &typeid(CStreamReadFilterGzipIsal), &typeid(CStreamWriteFilterGzipSplice)},
        {&bzip2Codec, typeid(CStreamReadFilterBZip2Parallel), typeid(CStreamWriteFilterBZip2Parallel),
         &typeid(CStreamReadFilterBZip2Parallel), &typeid(CStreamWriteFilterBZip2Splice)},
        {&xzCodec, typeid(CStreamReadFilterXz), typeid(CStreamWriteFilterXz), &typeid(CStreamReadFilterXzBlocks),
         &typeid(CStreamWriteFilterXzSplice)},
        {&zstdCodec, typeid(CStreamReadFilterZstd), typeid(CStreamWriteFilterZstd), &typeid(CStreamReadFilterZstd),
         &typeid(CStreamWriteFilterZstdSplice)},
        {&plainCodec, typeid(CStreamReadFilterPlain), typeid(CStreamWriteFilterPlain), nullptr, nullptr},
    };
    ASSERT_EQ(CCodecTable::Rows().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row->name);
        TSmartPtr<IStreamReadFilter> reader(c.row->reader(&none, 1, nullptr, nullptr));
        TSmartPtr<IStreamWriteFilter> writer(c.row->writer(&sink, 0, 1, nullptr, nullptr));
        EXPECT_TRUE(typeid(*reader) == c.reader);
        EXPECT_TRUE(typeid(*writer) == c.writer);
        ASSERT_EQ(c.row->spliceWriter != nullptr, c.spliceWriter != nullptr);
        if (c.spliceWriter == nullptr)
            continue;
        TSmartPtr<IStreamReadFilter> spliceReader(c.row->reader(&none, 1, nullptr, &map));
        TSmartPtr<IStreamWriteFilter> spliceWriter(c.row->spliceWriter(&sink, map, old, 0, 1, nullptr, nullptr));
        EXPECT_TRUE(typeid(*spliceReader) == *c.spliceReader);
        EXPECT_TRUE(typeid(*spliceWriter) == *c.spliceWriter);
        spliceWriter->AbortAll();
    }
    EXPECT_NE(xzCodec.memberIndex, nullptr);
    for (const TCodecRow* row : {&gzipCodec, &bzip2Codec, &zstdCodec, &plainCodec})
        EXPECT_EQ(row->memberIndex, nullptr) << row->name;
}

TEST(TarProcessor, NoOperationTouchesNothing)
{
    TParameters params;
    params.archive = "/nonexistent/archive.tgz";
    CTarProcessor processor(params);
    EXPECT_TRUE(processor.Run());
}

}  // namespace
