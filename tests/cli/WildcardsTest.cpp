// --wildcards: the names of a delete as shell patterns, removing the members
// GNU tar's own `--delete --wildcards` removes.
#include "CliTest.h"

namespace cli {
namespace {

class Wildcards : public CliTest
{
protected:
    // src/ with object files at two depths and names that only patterns reach.
    void MakeSources()
    {
        Shell("mkdir -p src/lib/deep src/app src/ab");
        for (const char* name : {"src/main.c", "src/main.o", "src/lib/x", "src/lib/util.o", "src/lib/deep/x",
                                 "src/app/x", "src/app/y", "src/ab/z", "src/q", "a1", "b2", "c3", "k"})
            Write(name, std::string(name) + "\n");
        Shell("tar -cf plain.tar src a1 b2 c3 k");
    }

    std::string Members(const std::string& tarFile) { return Shell("tar -tf " + Quote(tarFile) + " | sort"); }
};

// Each pattern removes from a gzip archive exactly what GNU tar removes from
// the same archive uncompressed.
TEST_F(Wildcards, RemoveWhatGnuTarRemoves)
{
    MakeSources();
    const char* patterns[] = {"'*.o'", "'src/*/x'", "'?'", "'[ab]*'", "'src/l*'", "'src/a?p/'"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        Shell("cp plain.tar gnu.tar && tar --delete --wildcards -f gnu.tar " + std::string(pattern));
        Shell("gzip -c plain.tar > arc.tgz");
        auto r = Zotar(std::string("-d --wildcards arc.tgz ") + pattern);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        Shell("gzip -dc arc.tgz > ours.tar");
        EXPECT_EQ(Members("ours.tar"), Members("gnu.tar"));
        EXPECT_NE(Members("ours.tar"), Members("plain.tar"));
    }
}

// -v lists what the patterns removed; a pattern that removed nothing is
// reported like a name, and the others still take effect.
TEST_F(Wildcards, ListsRemovedAndReportsUnmatchedPatterns)
{
    MakeSources();
    Shell("gzip -c plain.tar > arc.tgz");
    auto r = Zotar("-dv --wildcards arc.tgz '*.o' '*.none'");
    EXPECT_EQ(r.status, 0);
    // The listing follows the archive's order, which is tar's directory order.
    const std::string report = "zotar: *.none: not found in archive\n";
    EXPECT_TRUE(r.output == "- src/main.o\n- src/lib/util.o\n" + report ||
                r.output == "- src/lib/util.o\n- src/main.o\n" + report)
        << r.output;
}

// Without --wildcards a pattern is a plain name: "*.o" matches no member,
// but a member really called "*.o".
TEST_F(Wildcards, WithoutTheOptionPatternsAreLiteral)
{
    MakeSources();
    Write("*.o", "star\n");
    Shell("tar -cf - src '*.o' | gzip -c > arc.tgz");
    auto r = Zotar("-dv arc.tgz '*.o' 'src/*/x'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "- *.o\nzotar: src/*/x: not found in archive\n");
    EXPECT_NE(Listing("arc.tgz", kGzip).find("src/main.o"), std::string::npos);
}

}  // namespace
}  // namespace cli
