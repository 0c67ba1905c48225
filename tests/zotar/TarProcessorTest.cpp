// The archive processor's pieces that need no archive: the child's command
// line, the filter factories, and the operation switch.
#include <gtest/gtest.h>

#include <typeinfo>

#include "ChildProcess.h"
#include "SmartPtr.h"
#include "StreamReadFile.h"
#include "StreamWriteBase.h"
#include "StreamReadFilterBZip2.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterXz.h"
#include "StreamWriteFilterBZip2.h"
#include "StreamWriteFilterGzip.h"
#include "StreamWriteFilterXz.h"
#include "common/TestUtil.h"
#include "zotar.h"

namespace {

class CRecordingSink : public CStreamWriteBase
{
public:
    bool Write(const void*, int) override { return true; }
    bool Close() override { return true; }
};

TEST(TarProcessor, QuoteName)
{
    const struct
    {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},          {"", ""},
        {"my notes.txt", "\"my notes.txt\""}, {"100%", "\"100%\""},
        {"a&b", "\"a&b\""},          {"c+d", "\"c+d\""},
        {"-dash", "\"-dash\""},      {"mid-dash", "mid-dash"},
        {"quote\"d", "quote\\\"d"},  {"back\\slash", "back\\\\slash"},
        {"trail \\", "\"trail \\\\\""}, {"tab\there", "tab\there"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(QuoteName(Estring(c.name)).str(), c.quoted) << c.name;
}

// Whatever QuoteName makes of a name, the child's argument splitter gives
// the name back as one argument.
TEST(TarProcessor, QuotedNamesSplitBackUnchanged)
{
    TParameters params;
    const char* names[] = {"my notes.txt", "-x", "a\"b", "c\\", "\\\"", "%&+", " lead", "tail ", "\xe4\xf6"};
    for (const char* n : names)
        params.names.AddString(Estring(n));
    CTarProcessor processor(params);
    std::vector<std::string> args;
    SplitCommandLine(processor.MakeCommand("tar -f - -c"), args);
    std::vector<std::string> expected{"tar", "-f", "-", "-c", "--"};
    for (int i = 0; i < params.names.GetCount(); i++)
        expected.push_back(params.names.Get(i)->str());
    EXPECT_EQ(args, expected);
}

TEST(TarProcessor, MakeCommandOrderAndOptionEnd)
{
    const struct
    {
        std::vector<const char*> names;
        const char* command;
    } cases[] = {
        {{}, "tar -f - -c"},
        {{"Src", "my notes.txt"}, "tar -f - -c \"my notes.txt\" Src"},
        {{"b", "A", "a", "b"}, "tar -f - -c A a b"},
        {{"z", "--checkpoint=1"}, "tar -f - -c -- \"--checkpoint=1\" z"},
    };
    for (const auto& c : cases) {
        TParameters params;
        for (const char* n : c.names)
            params.names.AddString(Estring(n));
        CTarProcessor processor(params);
        EXPECT_STREQ(processor.MakeCommand("tar -f - -c").str(), c.command);
    }
}

TEST(TarProcessor, FactoriesChooseTheFormat)
{
    testutil::TempDir dir;
    CStreamReadFile none(Estring((dir / "none").c_str()));
    CRecordingSink sink;
    struct
    {
        TParameters::ECompressor compressor;
        const std::type_info& reader;
        const std::type_info& writer;
    } cases[] = {
        {TParameters::cmpGzip, typeid(CStreamReadFilterGzip), typeid(CStreamWriteFilterGzip)},
        {TParameters::cmpBZip2, typeid(CStreamReadFilterBZip2), typeid(CStreamWriteFilterBZip2)},
        {TParameters::cmpXz, typeid(CStreamReadFilterXz), typeid(CStreamWriteFilterXz)},
    };
    for (const auto& c : cases) {
        TSmartPtr<IStreamReadFilter> reader(CTarProcessor::MakeDecompressor(c.compressor, &none));
        TSmartPtr<IStreamWriteFilter> writer(CTarProcessor::MakeCompressor(c.compressor, &sink));
        EXPECT_TRUE(typeid(*reader) == c.reader);
        EXPECT_TRUE(typeid(*writer) == c.writer);
    }
    EXPECT_EQ(CTarProcessor::MakeDecompressor(static_cast<TParameters::ECompressor>(7), &none), nullptr);
    EXPECT_EQ(CTarProcessor::MakeCompressor(static_cast<TParameters::ECompressor>(7), &sink), nullptr);
}

TEST(TarProcessor, NoOperationTouchesNothing)
{
    TParameters params;
    params.archive = "/nonexistent/archive.tgz";
    CTarProcessor processor(params);
    EXPECT_TRUE(processor.Run());
}

}  // namespace
