// The name matcher on its own: the update's rule for names that differ
// only in case, which names count as found, and names of great depth.
#include "MemberNameMatcher.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct TMatchCase
{
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> onDisk;  // files in the pack directory
    std::vector<std::string> members;
    std::set<std::string> dropped;
};

// An update drops a member that a name matches exactly; one that a name
// matches only when case is ignored goes only when no file of the member's
// own name is there to keep it apart.
TEST(MemberNameMatcher, UpdateDropsCaseOnlyMatchesWhenTheirFileIsGone)
{
    const TMatchCase cases[] = {
        {"two files differing in case", {"nf/xt_dscp.h"}, {"nf/xt_dscp.h", "nf/xt_DSCP.h"},
         {"nf/xt_dscp.h", "nf/xt_DSCP.h"}, {"nf/xt_dscp.h"}},
        {"the old spelling is gone from disk", {"nf/gone.txt"}, {"nf/gone.txt"}, {"nf/Gone.txt"}, {"nf/Gone.txt"}},
        {"both spellings given", {"nf/a", "nf/A"}, {"nf/a", "nf/A"}, {"nf/a", "nf/A"}, {"nf/a", "nf/A"}},
        {"below a directory named in another case", {"NF"}, {"nf/x", "NF/x"}, {"nf/x", "nf/y", "NF/x", "NF"},
         {"nf/y", "NF/x", "NF"}},
        {"exact parent wins over the file on disk", {"nf", "NF/x"}, {"nf/x", "NF/x"}, {"nf/x", "NF/x"},
         {"nf/x", "NF/x"}},
        {"leading and trailing slashes", {"/nf/A/"}, {"nf/a"}, {"/nf/a", "nf/A/", "nf/b"}, {"nf/A/"}},
        {"a symbolic link keeps its member", {"nf/L"}, {"nf/l@"}, {"nf/l"}, {}},
        {"a dangling member in any case", {"nf/q"}, {}, {"nf/Q", "NF/Q/r", "nf/q2"}, {"nf/Q", "NF/Q/r"}},
    };
    for (const TMatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        for (const std::string& f : c.onDisk) {
            std::string path = dir / f;
            testutil::Run("mkdir -p \"$(dirname " + testutil::Quote(path) + ")\"");
            if (path.back() == '@')
                testutil::Run("ln -s nowhere " + testutil::Quote(path.substr(0, path.size() - 1)));
            else
                testutil::WriteFile(path, "x");
        }
        FnStringCollection names;
        for (const std::string& n : c.names)
            names.AddString(n.c_str());
        CMemberNameMatcher matcher(names, CMemberNameMatcher::matchForUpdate, true, dir.path().c_str());
        std::set<std::string> dropped;
        for (const std::string& m : c.members)
            if (matcher.Drops(m.c_str()))
                dropped.insert(m);
        EXPECT_EQ(c.dropped, dropped);
    }
}

// A delete takes a name's case twins only until the name matches a member
// exactly; a twin taken before that is a conflict, named with both members,
// and RequireExact gives the pass that reads the archive again.
TEST(MemberNameMatcher, DeleteCaseTwinsAndConflicts)
{
    struct TCase
    {
        const char* what;
        std::vector<std::string> names;
        std::vector<int> exact;  // RequireExact
        std::vector<std::string> members;
        std::vector<std::string> dropped;
        std::string conflict;  // "name:caseOnly:exact" of the first, or empty
    };
    const TCase cases[] = {
        {"exact first", {"p/README"}, {}, {"p/README", "p/readme"}, {"p/README"}, ""},
        {"twin first", {"p/README"}, {}, {"p/readme", "p/README"}, {"p/readme", "p/README"}, "p/README:p/readme:p/README"},
        {"twin first, exact required", {"p/README"}, {0}, {"p/readme", "p/README", "P/x"}, {"p/README"}, ""},
        {"no exact match", {"P/Readme"}, {}, {"p/readme", "p/README"}, {"p/readme", "p/README"}, ""},
        {"below a directory", {"d"}, {}, {"D/x", "d/y", "D/z"}, {"D/x", "d/y"}, "d:D/x:d/y"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        FnStringCollection names;
        for (const std::string& n : c.names)
            names.AddString(n.c_str());
        CMemberNameMatcher matcher(names, CMemberNameMatcher::matchAnyCase, true);
        for (int i : c.exact)
            matcher.RequireExact(i);
        std::vector<std::string> dropped;
        for (const std::string& m : c.members)
            if (matcher.Drops(m.c_str()))
                dropped.push_back(m);
        EXPECT_EQ(c.dropped, dropped);
        std::string conflict;
        if (matcher.CaseConflict()) {
            const CMemberNameMatcher::TCaseConflict& first = matcher.Conflicts().front();
            conflict = std::string(names.Get(first.name)->str()) + ":" + first.caseOnly.str() + ":" + first.exact.str();
        }
        EXPECT_EQ(c.conflict, conflict);
    }
}

// A name counts as found when it made a member go, itself or by a member
// below it; for a delete every spelling that matches in any case does.
TEST(MemberNameMatcher, FoundNames)
{
    struct TCase
    {
        CMemberNameMatcher::EMode mode;
        std::vector<std::string> names;
        std::vector<std::string> members;
        std::set<std::string> found;
    };
    const TCase cases[] = {
        {CMemberNameMatcher::matchAnyCase, {"dir", "DIR", "dir/f", "none", "dir/g"}, {"dir/f", "x"},
         {"dir", "DIR", "dir/f"}},
        {CMemberNameMatcher::matchAnyCase, {"/a/", "a"}, {"a/b/c"}, {"/a/", "a"}},
        {CMemberNameMatcher::matchAnyCase, {"a b", "a"}, {"a"}, {"a"}},
        {CMemberNameMatcher::matchAnyCase, {""}, {"x", "/"}, {""}},
        {CMemberNameMatcher::matchAnyCase, {"x"}, {}, {}},
        // An update in a directory where nothing exists: case-only
        // matches drop too.
        {CMemberNameMatcher::matchForUpdate, {"Q", "q", "z"}, {"q"}, {"Q", "q"}},
    };
    testutil::TempDir empty;
    for (const TCase& c : cases) {
        FnStringCollection names;
        for (const std::string& n : c.names)
            names.AddString(n.c_str());
        CMemberNameMatcher matcher(names, c.mode, true, empty.path().c_str());
        EXPECT_FALSE(matcher.Found(0)) << "found before any member was looked at";
        for (const std::string& m : c.members)
            matcher.Drops(m.c_str());
        std::set<std::string> found;
        for (int i = 0; i < names.GetCount(); i++)
            if (matcher.Found(i))
                found.insert(names.Get(i)->str());
        EXPECT_EQ(c.found, found) << c.names[0];
    }
}

// A name of four million components, looked up against a million names:
// this must finish (the parent walk once copied the name per component).
TEST(MemberNameMatcher, DeepNameAgainstABigSetFinishes)
{
    std::string deep;
    deep.reserve(8u << 20);
    for (int i = 0; i < 4 << 20; i++)
        deep += "a/";
    deep += "f";
    FnStringCollection names;
    for (int i = 0; i < 1000000; i++)
        names.AddString(esprintf("dir%d/a/file", i));
    names.AddString((deep.substr(0, 2 * 1000) + "b").c_str());
    CMemberNameMatcher matcher(names, CMemberNameMatcher::matchAnyCase, true);
    EXPECT_FALSE(matcher.Drops(deep.c_str()));
    EXPECT_TRUE(matcher.Drops(("dir999999/A/FILE/" + deep).c_str()));
    EXPECT_TRUE(matcher.Found(names.GetCount() - 1) || matcher.Found(names.GetCount() - 2));
}

}  // namespace
