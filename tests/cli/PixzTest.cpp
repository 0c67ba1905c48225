// pixz archives: an edit writes pixz's file index anew, so that pixz lists
// and extracts the new members; other data behind the tar stay as they are.
#include "CliTest.h"

namespace cli {
namespace {

// The members, in archive order: a directory, a resource fork ("._", which
// pixz gives no entry of its own) before the member it belongs to, a name
// long enough for a pax header, a member large enough for several blocks
// at pixz -0, and one to delete whose name must vanish from the data.
const char* const kMembers =
    "p/ p/a p/._big p/big p/gone-member-name p/long-name-of-a-member-that-needs-a-pax-header-"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx p/z";

struct PixzCase
{
    const char* label;
    const char* pixzOptions;  // how the archive was made
    const char* zotarOptions;
    bool update;  // -u p/a added.txt (p/a stored afresh), else -d p/gone-member-name
};

const PixzCase kCases[] = {
    {"delete_p1", "-p1", "", false},
    {"delete_p2_blocks", "-p2 -0", "", false},
    {"delete_keep", "-p2 -0", "--keep-compressed", false},
    {"update_p1", "-p1", "", true},
    {"update_p2_blocks", "-p2 -0", "", true},
    {"update_keep", "-p2 -0", "--keep-compressed", true},
};

class PixzEdit : public CliTest, public ::testing::WithParamInterface<PixzCase>
{
protected:
    void SetUp() override
    {
        if (!HaveTool("pixz"))
            GTEST_SKIP() << "pixz is not installed";
        Shell("mkdir -p p new/p && echo alpha > p/a && echo fork > p/._big && echo zulu > p/z"
              " && head -c 1500000 /dev/urandom > p/big && echo gone > p/gone-member-name"
              " && echo long > p/long-name-of-a-member-that-needs-a-pax-header-"
              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
              " && echo alpha-2 > new/p/a && echo added > new/added.txt");
    }

    // pixz -l of the archive, one name a line.
    std::string List(const std::string& archive) { return Shell("pixz -l " + archive); }
};

TEST_P(PixzEdit, PixzListsAndExtractsTheNewMembers)
{
    const PixzCase& c = GetParam();
    Shell(std::string("tar --format=posix --no-recursion -cf - ") + kMembers + " | pixz " + c.pixzOptions +
          " > a.tpxz");
    ASSERT_NE(List("a.tpxz").find("p/gone-member-name"), std::string::npos) << "pixz wrote no index";

    std::string args = std::string(c.zotarOptions) +
                       (c.update ? " -u -C new a.tpxz p/a added.txt" : " -d a.tpxz p/gone-member-name");
    ZotarResult r = Zotar(args);
    ASSERT_EQ(r.status, 0) << r.output;

    std::string longName = "p/long-name-of-a-member-that-needs-a-pax-header-" + std::string(80, 'x');
    std::string expected = c.update ? "p/\np/big\np/gone-member-name\n" + longName + "\np/z\nadded.txt\np/a\n"
                                    : "p/\np/a\np/big\n" + longName + "\np/z\n";
    EXPECT_EQ(List("a.tpxz"), expected);
    Shell("xz -t a.tpxz");
    // pixz -d checks every member against the index as it goes.
    Shell("pixz -d < a.tpxz | tar tf - >/dev/null");
    EXPECT_EQ(Shell("pixz -x p/z < a.tpxz | tar xOf - p/z"), "zulu\n");
    EXPECT_EQ(Shell("pixz -x p/big < a.tpxz | tar xOf - p/big | cmp - p/big && echo same"), "same\n");
    EXPECT_EQ(Shell("pixz -x p/a < a.tpxz | tar xOf - p/a"), c.update ? "alpha-2\n" : "alpha\n");
    if (c.update)
        EXPECT_EQ(Shell("pixz -x added.txt < a.tpxz | tar xOf - added.txt"), "added\n");
    else
        EXPECT_EQ(Shell("xz -dc a.tpxz | strings | grep -c gone-member-name || true"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Archives, PixzEdit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PixzCase>& info) { return info.param.label; });

// Data behind the tar's end that is no pixz index pass through byte for
// byte, with or without --keep-compressed: a plain trailer, one that starts
// with the index's magic but does not check, and a pixz -t archive (no
// index at all), to which an edit adds none.
struct TrailerCase
{
    const char* label;
    const char* trailer;  // printf format of the bytes behind the tar
    const char* zotarOptions;
};

const TrailerCase kTrailers[] = {
    {"text", "trailing payload\\n", ""},
    {"text_keep", "trailing payload\\n", "--keep-compressed"},
    {"false_magic", "\\246L2.\\326\\024\\256\\333p/a\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000", ""},
    {"false_magic_keep", "\\246L2.\\326\\024\\256\\333p/a\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000",
     "--keep-compressed"},
    {"none", "", ""},
};

class PixzTrailer : public CliTest, public ::testing::WithParamInterface<TrailerCase>
{
};

TEST_P(PixzTrailer, OtherDataBehindTheTarPassThrough)
{
    if (!HaveTool("pixz"))
        GTEST_SKIP() << "pixz is not installed";
    const TrailerCase& c = GetParam();
    Shell("mkdir p && echo a > p/a && echo b > p/b && tar cf t.tar p/a p/b && printf '" + std::string(c.trailer) +
          "' > trailer && cat t.tar trailer | pixz -t > a.txz");
    ZotarResult r = Zotar(std::string(c.zotarOptions) + " -d a.txz p/a");
    ASSERT_EQ(r.status, 0) << r.output;
    Shell("xz -t a.txz");
    std::string size = Shell("stat -c %s trailer");
    size.pop_back();
    EXPECT_EQ(Shell("xz -dc a.txz | tail -c " + size + " | cmp - trailer && echo same"), "same\n");
    EXPECT_EQ(Shell("xz -dc a.txz | tar tf -"), "p/b\n");
    // pixz -l without an index lists blocks ("compressed / uncompressed").
    EXPECT_NE(Shell("pixz -l a.txz").find(" / "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Trailers, PixzTrailer, ::testing::ValuesIn(kTrailers),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) { return info.param.label; });

}  // namespace
}  // namespace cli
