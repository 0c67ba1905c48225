// --memory: its sizes and refusals, and archives whose blocks decode to long
// runs edited on many threads within the budget.
#include <string>

#include "CliTest.h"

namespace cli {
namespace {

class MemoryBudget : public CliTest
{
protected:
    // Runs zotar with args and returns its peak resident size in MiB (from
    // the kernel's count for the waited child); -1 when it failed.
    long PeakMiB(const std::string& args)
    {
        const std::string script =
            "import resource, subprocess, sys\n"
            "r = subprocess.run(sys.argv[1:])\n"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024 if r.returncode == 0 else -1)\n";
        Write("peak.py", script);
        std::string out = Shell("python3 peak.py " + std::string(ZOTAR_BINARY) + " " + args);
        return std::stol(out);
    }
};

TEST_F(MemoryBudget, SizesAndRefusals)
{
    MakeTree();
    MakeArchive("arc.tgz", kGzip);
    const std::string before = Read("arc.tgz");
    for (const char* value : {"0", "", "M", "12X", "5MB", "-1", "1.5G", "99999999999999999999", "1048576G"}) {
        SCOPED_TRACE(value);
        auto r = Zotar(std::string("-d --memory=") + Quote(value) + " arc.tgz src/a.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, std::string("zotar: Invalid memory size: ") + value + "\n");
        EXPECT_EQ(Read("arc.tgz"), before);
    }
    auto r = Zotar("-d --memory arc.tgz src/a.txt");  // the archive's name is taken as the size
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "zotar: Invalid memory size: arc.tgz\n");
    // Bytes, K, M and G, attached or as the next argument; a budget smaller
    // than any job still lets every job run, one at a time.
    const std::string listing = Listing("arc.tgz", kGzip);
    std::string expected = listing;
    const char* names[] = {"src/a.txt", "src/empty", "src/dir/b.txt", "src/dir/sub/c.bin"};
    const char* sizes[] = {"--memory=1", "--memory=64k", "--memory 3M", "--memory=1G"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(sizes[i]);
        r = Zotar(std::string("-d --threads=8 ") + sizes[i] + " arc.tgz " + names[i]);
        ASSERT_EQ(r.status, 0) << r.output;
        expected = ListingWithout(expected, names[i]);
        EXPECT_EQ(Listing("arc.tgz", kGzip), expected);
    }
}

// Blocks of zeros that decode to 45 MB (bzip2 -9) or 64 MiB (xz) each, on
// 64 and 4096 threads with a 100 MiB budget: the peak stays within a few
// times the budget, where each block in flight used to take its full size
// (hundreds of MiB for these archives, gigabytes for larger ones). The
// files are sparse, so the fixtures cost no disk and little time.
TEST_F(MemoryBudget, LongRunBlocksStayWithinTheBudget)
{
#ifdef ZOTAR_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine make the peak no measure of zotar's";
#endif
    if (!HaveTool("python3"))
        GTEST_SKIP() << "python3 measures the peak";
    Shell("truncate -s 270M big && echo tail > small && tar cf - big small | bzip2 -9 > runs.tbz");
    Shell("truncate -s 192M big && tar cf - big small | xz -0 -T2 --block-size=64MiB > runs.txz");
    const struct
    {
        const char* archive;
        const char* options;
        const char* list;
    } cases[] = {
        {"runs.tbz", "--keep-compressed --threads=64", "bzip2 -dc"},
        {"runs.tbz", "--threads=4096", "bzip2 -dc"},
        {"runs.txz", "--keep-compressed --threads=64", "xz -dc"},
    };
    // One coder always runs, whatever it needs: the xz edit rewrites the
    // 64 MiB block around the change in 24 MiB blocks at the default level,
    // an encoder of about 170 MiB beside the block being decoded.
    const long limitMiB = 450;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.options);
        Shell(std::string("cp ") + c.archive + " edit");
        long peak = PeakMiB(std::string("-d ") + c.options + " --memory=100M edit small");
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, limitMiB);
        EXPECT_EQ(Shell(std::string(c.list) + " edit | tar tvf - | awk '{print $3, $6}'"),
                  std::string(c.archive) == "runs.tbz" ? "283115520 big\n" : "201326592 big\n");
    }
}

}  // namespace
}  // namespace cli
