// The tar filter on archives that real tar writers make at test time: GNU tar
// in each of its formats (and an incremental dump), and bsdtar. Where each
// member lies comes from Python's tarfile, the member names from GNU tar's
// listing, so the expectations never rest on the filter's own parsing.
#include "TarTestHeader.h"
#include "TarTestStream.h"
#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tartest;
using testutil::Quote;

namespace {

namespace fs = std::filesystem;

void PutFile(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    testutil::WriteFile(path.string(), data);
}

// Builds the tree top/ in root. kind is "long" (names past 100 and 512
// bytes, long link targets, a sparse file), "ustar" (a name that needs the
// prefix field) or "short" (what v7 can hold).
void MakeTree(const fs::path& root, const std::string& kind)
{
    const fs::path top = root / "top";
    fs::create_directories(top / "empty");
    for (size_t n : {0, 1, 511, 512, 513})
        PutFile(top / ("f" + std::to_string(n)), Bytes(n, static_cast<char>('a' + n % 7)));
    PutFile(top / "d" / "x", "x\n");
    PutFile(top / "d" / "sub" / "y", Bytes(1500));
    fs::create_symlink("f1", top / "sym");
    fs::create_hard_link(top / "f513", top / "hard");
    if (kind == "long") {
        const std::string n150(150, 'n');
        PutFile(top / n150, Bytes(700));
        PutFile(top / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c'), "deep file\n");
        fs::create_symlink(std::string(300, 'x'), top / "lsym1");
        std::string target;
        for (int i = 0; i < 450; i++)
            target += "y/";
        fs::create_symlink(target, top / "lsym2");
        fs::create_hard_link(top / n150, top / std::string(120, 'h'));
        // Thirty extents: more than an old GNU header holds, so the member
        // gets sparse-extension blocks.
        std::ofstream sparse(top / "sparse", std::ios::binary);
        for (int i = 0; i < 30; i++) {
            sparse.seekp(i * 65536 + 1000);
            sparse << "data" << i;
        }
        sparse.close();
        fs::resize_file(top / "sparse", 30 * 65536 + 100);
    }
    if (kind == "ustar")
        PutFile(top / std::string(90, 'u') / std::string(40, 'v'), "prefixed\n");
}

// Prints, for each member of the archive argv[1], the offset of its first
// block, whether it is a hard link and to what; then END and the offset of
// the end-of-archive block.
const char* const kLayout = R"PY(
import sys, tarfile
tf = tarfile.open(sys.argv[1], 'r:')
for m in tf:
    print('%d\t%d\t%s' % (m.offset, 1 if m.islnk() else 0, m.linkname if m.islnk() else ''))
print('END\t%d' % tf.offset)
)PY";

struct TMember
{
    size_t start = 0, end = 0;  // the member's blocks, extension headers and padding included
    std::string name;           // as GNU tar lists it
    bool hardLinkTarget = false;
    std::string link;  // for a hard link target: the name of a hard link to it
};

struct TArchive
{
    std::string path;
    std::string bytes;
    std::vector<std::string> listing;  // tar -tf, one line per member
    std::vector<TMember> members;
    size_t end = 0;  // where the end-of-archive blocks begin
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Listing(const std::string& path)
{
    testutil::CommandResult r = testutil::Run("tar --quoting-style=literal -tf " + Quote(path) + " 2>&1");
    EXPECT_EQ(0, r.status) << r.out;
    return Lines(r.out);
}

// Reads the layout lines of one archive (see kLayout) into a, with the
// names from GNU tar's listing; false (and a test failure) when the two
// readers disagree.
bool Describe(const std::vector<std::string>& layout, TArchive& a)
{
    a.bytes = testutil::ReadFile(a.path);
    a.listing = Listing(a.path);
    std::vector<std::string> linkTargets;
    std::vector<size_t> links;  // the members that linkTargets belong to
    for (const std::string& line : layout) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');)
            f.push_back(s);
        if (f.size() >= 2 && f[0] == "END") {
            a.end = std::stoul(f[1]);
        } else if (f.size() >= 2) {
            TMember m;
            m.start = std::stoul(f[0]);
            a.members.push_back(m);
            if (f[1] == "1" && f.size() == 3) {
                linkTargets.push_back(f[2]);
                links.push_back(a.members.size() - 1);
            }
        }
    }
    if (a.members.size() != a.listing.size() || a.members.empty()) {
        ADD_FAILURE() << a.path << ": tarfile sees " << a.members.size() << " members, GNU tar " << a.listing.size();
        return false;
    }
    for (size_t i = 0; i < a.members.size(); i++) {
        a.members[i].end = i + 1 < a.members.size() ? a.members[i + 1].start : a.end;
        a.members[i].name = a.listing[i];
    }
    for (size_t i = 0; i < a.members.size(); i++) {
        for (size_t k = 0; k < linkTargets.size(); k++) {
            if (linkTargets[k] == a.listing[i]) {
                a.members[i].hardLinkTarget = true;
                a.members[i].link = a.listing[links[k]];
            }
        }
    }
    if (a.end + 2 * kBlock > a.bytes.size() || a.bytes.compare(a.end, 2 * kBlock, ZeroBlocks(2)) != 0) {
        ADD_FAILURE() << a.path << ": no end-of-archive blocks at " << a.end;
        return false;
    }
    return true;
}

std::string Filter(const std::string& bytes, const std::vector<std::string>& names, bool stopAtEnd,
                   bool matchParents, int chunk = 0, int buffer = 16384)
{
    TFilterRun run(bytes, names, stopAtEnd, matchParents, chunk);
    TDrained r = Drain(run.filter, buffer);
    EXPECT_EQ(EStreamError::errNone, r.error.type) << r.error.message.str();
    return r.out;
}

// The archive without the members that dropped() accepts.
template <class F>
std::string Without(const TArchive& a, F dropped)
{
    std::string out;
    for (const TMember& m : a.members)
        if (!dropped(m))
            out += a.bytes.substr(m.start, m.end - m.start);
    return out + a.bytes.substr(a.end);
}

struct TWriter
{
    const char* label;
    const char* command;  // %s: the archive; runs in the tree's root
    const char* tree;
};

const TWriter kWriters[] = {
    {"gnu", "tar --format=gnu --sparse --hole-detection=raw -cf %s top", "long"},
    {"oldgnu", "tar --format=oldgnu --sparse --hole-detection=raw -cf %s top", "long"},
    {"gnu_incremental", "tar --format=gnu --sparse --hole-detection=raw --listed-incremental=snar -cf %s top", "long"},
    {"posix", "tar --format=posix --sparse --hole-detection=raw -cf %s top", "long"},
    {"posix_sparse_0_0", "tar --format=posix --sparse-version=0.0 --hole-detection=raw -cf %s top", "long"},
    {"posix_sparse_0_1", "tar --format=posix --sparse-version=0.1 --hole-detection=raw -cf %s top", "long"},
    {"ustar", "tar --format=ustar -cf %s top", "ustar"},
    {"v7", "tar --format=v7 -cf %s top", "short"},
    {"bsdtar_pax", "bsdtar --format=pax -cf %s top", "long"},
    {"bsdtar_gnutar", "bsdtar --format=gnutar -cf %s top", "long"},
};

void PrintTo(const TWriter& w, std::ostream* os) { *os << w.label; }

bool IsBsdtar(const TWriter& w) { return std::string(w.command).rfind("bsdtar", 0) == 0; }

// One test per writer: Python starts slowly, so each archive is read by it
// once and then dropped from in every way.
class TarRemoveRealArchive : public ::testing::TestWithParam<TWriter>
{
protected:
    void SetUp() override
    {
        const TWriter& w = GetParam();
        if (IsBsdtar(w) && testutil::Run("command -v bsdtar >/dev/null").status != 0)
            GTEST_SKIP() << "bsdtar is not installed";
        const std::string tree = dir / "tree";
        MakeTree(tree, w.tree);
        archive.path = dir / "archive.tar";
        char command[512];
        snprintf(command, sizeof command, w.command, Quote(archive.path).c_str());
        testutil::CommandResult made = testutil::Run("cd " + Quote(tree) + " && " + command + " 2>&1");
        ASSERT_EQ(0, made.status) << made.out;
        testutil::CommandResult layout =
            testutil::Run("python3 -c " + Quote(kLayout) + " " + Quote(archive.path) + " 2>&1");
        ASSERT_EQ(0, layout.status) << layout.out;
        ASSERT_TRUE(Describe(Lines(layout.out), archive));
    }

    // GNU tar must list out as the original without the dropped members
    // and, unless extract is false, extract it; returns where it extracted.
    std::string ExpectTarAccepts(const std::string& out, const std::vector<std::string>& listing, bool extract = true)
    {
        const std::string path = dir / "out.tar";
        testutil::WriteFile(path, out);
        const std::string x = dir / ("x" + std::to_string(++extractions));
        fs::create_directory(x);
        // -v makes the extraction print the same lines as a listing.
        testutil::CommandResult r = testutil::Run("tar --quoting-style=literal " + std::string(extract ? "-xv" : "-t") +
                                                  " -f " + Quote(path) + " -C " + Quote(x));
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(listing, Lines(r.out));
        return x;
    }

    testutil::TempDir dir;
    TArchive archive;
    int extractions = 0;
};

TEST_P(TarRemoveRealArchive, KeepsAndDropsMembers)
{
    {
        SCOPED_TRACE("keeping everything");
        EXPECT_TRUE(Filter(archive.bytes, {"not/there"}, false, true) == archive.bytes);
        EXPECT_TRUE(Filter(archive.bytes, {}, false, true, 333, 16384) == archive.bytes);
        EXPECT_TRUE(Filter(archive.bytes, {}, false, true, 1021, 512) == archive.bytes);
        EXPECT_TRUE(Filter(archive.bytes, {}, true, true) == archive.bytes.substr(0, archive.end));
    }
    {
        // A directory entry drops everything below it; other members stay.
        SCOPED_TRACE("dropping top/d");
        auto below = [](const TMember& m) { return m.name.rfind("top/d/", 0) == 0; };
        const std::string out = Filter(archive.bytes, {"TOP/D"}, false, true, 509);
        EXPECT_TRUE(out == Without(archive, below));
        std::vector<std::string> listing;
        for (const TMember& m : archive.members)
            if (!below(m))
                listing.push_back(m.name);
        EXPECT_EQ(archive.listing.size(), listing.size() + 4);  // top/d/, x, sub/, y
        ExpectTarAccepts(out, listing);
    }
    // Dropping any one member leaves exactly the other members' blocks;
    // dropping a hard link's target alone is refused, together with the
    // link it is done.
    for (size_t i = 0; i < archive.members.size(); i++) {
        const TMember& m = archive.members[i];
        SCOPED_TRACE("dropping " + m.name);
        if (m.hardLinkTarget) {
            TFilterRun refused(archive.bytes, {m.name}, false, false);
            TDrained r = Drain(refused.filter);
            EXPECT_TRUE(refused.filter.EditRefused());
            EXPECT_EQ("zotar: cannot remove " + m.name + ": " + m.link + ", which stays, is a hard link to it\n",
                      r.error.message.str());
            const std::string out = Filter(archive.bytes, {m.name, m.link}, false, false);
            ASSERT_TRUE(out == Without(archive, [&](const TMember& o) { return &o == &m || o.name == m.link; }));
            std::vector<std::string> listing;
            for (const std::string& name : archive.listing)
                if (name != m.name && name != m.link)
                    listing.push_back(name);
            ExpectTarAccepts(out, listing);
            continue;
        }
        const std::string out = Filter(archive.bytes, {m.name}, false, false, i % 2 ? 0 : 4097);
        ASSERT_TRUE(out == Without(archive, [&](const TMember& o) { return &o == &m; }));
        std::vector<std::string> listing = archive.listing;
        listing.erase(listing.begin() + static_cast<long>(i));
        const std::string x = ExpectTarAccepts(out, listing);
        if (m.name.back() != '/') {
            EXPECT_FALSE(fs::exists(fs::symlink_status(x + "/" + m.name)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, TarRemoveRealArchive, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<TWriter>& info) { return std::string(info.param.label); });

}  // namespace
