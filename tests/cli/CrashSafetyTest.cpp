// zotar killed at many moments of a delete and an update: afterwards the
// archive is byte for byte the old one or the complete new one, never
// anything else, and the next run succeeds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "CliTest.h"
#include "FaultHelpers.h"
#include "ProcessHelpers.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The folder of the archive: in memory where the system offers /dev/shm,
// since a whole run is repeated at every kill point and the flush to disk
// that precedes the rename would make that the bulk of the test's time.
// Renames and removals behave the same on every file system.
class WorkDir
{
public:
    explicit WorkDir(const std::string& fallback)
    {
        char pattern[] = "/dev/shm/zotar-crash-XXXXXX";
        if (mkdtemp(pattern)) {
            dir = pattern;
            owned = true;
        } else {
            dir = fallback;
        }
    }
    ~WorkDir()
    {
        if (owned)
            (void)testutil::Run("rm -rf " + Quote(dir));
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    std::string operator/(const std::string& name) const { return dir + "/" + name; }
    const std::string& path() const { return dir; }

private:
    std::string dir;
    bool owned = false;
};

struct KillTally
{
    int points = 0;
    int beforeRename = 0;  // the archive was still the old one
    int afterRename = 0;   // the archive was already the new one
    int endedBySignal = 0; // the kill met a running zotar
};

class CrashSafety : public CliTest
{
protected:
    ChildSubreaper subreaper;
    testutil::TempDir logDir;
    WorkDir work{tmp.path()};

    // Starts zotar in the work folder, its output into a log outside it.
    pid_t Start(const std::vector<std::string>& args) { return SpawnZotar(args, work.path(), logDir / "zotar.log"); }

    // Runs zotar to its end; the wait status, and in `took` how long it ran.
    int RunToEnd(const std::vector<std::string>& args, Millis& took)
    {
        Clock::time_point start = Clock::now();
        int status = WaitAndEndGroup(Start(args));
        took = Clock::now() - start;
        return status;
    }

    // Starts zotar, sends it SIGKILL after `delay`; the wait status.
    int RunAndKill(const std::vector<std::string>& args, Millis delay)
    {
        Clock::time_point start = Clock::now();
        pid_t pid = Start(args);
        if (pid <= 0)
            return -1;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(delay));
        (void)kill(pid, SIGKILL);
        int status = -1;
        (void)waitpid(pid, &status, 0);
        EndGroup(pid);
        return status;
    }

    std::string Log() const { return testutil::ReadFile(logDir / "zotar.log"); }

    // src/ as a compressed archive with parts of `partSize` bytes each.
    void MakeArchive(const std::string& archive, const Compressor& c, int parts, size_t partSize)
    {
        Shell("mkdir -p " + Quote(work / "src"));
        TestRandom random(20240611);
        for (int i = 0; i < parts; i++)
            testutil::WriteFile(work / ("src/part" + std::to_string(i)), random.MixedText(partSize));
        Shell("cd " + Quote(work.path()) + " && tar --format=gnu -cf - src | " + std::string(c.compress) + " > " +
              Quote(archive) + " && chmod 640 " + Quote(archive));
    }

    // Kills `op` (its switches) on the archive at evenly spaced moments
    // from its start to the length of one whole run. Every kill is followed
    // by a whole run, whose length then scales the next kill point, so that
    // the points keep spanning the run when the machine gets busier.
    // option, when not empty, comes first on the command line.
    void KillEverywhere(const std::string& archive, const std::string& op, const std::string& member,
                        const std::string& option = "")
    {
        KillTally tally;
        const std::string arc = work / archive;
        const std::string temp = arc + ".tmp";
        std::vector<std::string> args{op, archive, member};
        if (!option.empty())
            args.insert(args.begin(), option);
        const std::string original = testutil::ReadFile(arc);

        // The new archive, from whole runs on the same file; two of them,
        // since the test means nothing unless the result is reproducible.
        std::string expected;
        Millis whole{0};
        for (int i = 0; i < 2; i++) {
            testutil::WriteFile(arc, original);
            int status = RunToEnd(args, whole);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
            if (i == 0)
                expected = testutil::ReadFile(arc);
            else if (testutil::ReadFile(arc) != expected)
                ADD_FAILURE() << "two whole runs of " << op << " gave different archives";
        }
        if (expected == original)
            ADD_FAILURE() << op << " " << member << " left the archive as it was";
        const std::string expectedData = testutil::Run("gzip -dc < " + Quote(arc) + " | md5sum").out;
        if (HasFailure())
            return;

        // A point every 50 ms, but at least 20 and at most 40 of them.
        const Millis firstWhole = whole;
        const int points = std::clamp(static_cast<int>(whole.count() / 50), 20, 40);
        for (int i = 0; i <= points; i++) {
            Millis delay = whole * i / points;
            SCOPED_TRACE("killed after " + std::to_string(static_cast<int>(delay.count())) + " ms of " +
                         std::to_string(static_cast<int>(whole.count())));
            testutil::WriteFile(arc, original);
            (void)chmod(arc.c_str(), 0640);
            int status = RunAndKill(args, delay);
            bool killed = WIFSIGNALED(status);
            tally.points++;
            if (killed)
                tally.endedBySignal++;
            else
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();

            std::string now = testutil::ReadFile(arc);
            if (now == original) {
                tally.beforeRename++;
            } else if (now == expected) {
                tally.afterRename++;
                EXPECT_FALSE(testutil::FileExists(temp)) << "the new archive is in place, yet a temporary file is left";
            } else {
                ADD_FAILURE() << "the archive is neither the old nor the new one: " << now.size() << " bytes, "
                              << "old " << original.size() << ", new " << expected.size();
            }
            EXPECT_EQ(Mode(arc), 0640u);
            // Until it is complete the temporary file stays private.
            if (testutil::FileExists(temp) && Mode(temp) != 0600) {
                EXPECT_TRUE(testutil::ReadFile(temp) == expected)
                    << "an incomplete temporary file has mode " << std::oct << Mode(temp);
            }

            if (!killed)
                continue;
            // The next run replaces whatever was left and succeeds.
            status = RunToEnd(args, whole);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
            // A run on an archive already replaced edits the new archive
            // again; with old blocks copied that gives other compressed
            // bytes for the same data.
            if (now == expected && !option.empty()) {
                EXPECT_EQ(testutil::Run("gzip -dc < " + Quote(arc) + " | md5sum").out, expectedData)
                    << "the run after the kill gave other data";
            } else {
                EXPECT_TRUE(testutil::ReadFile(arc) == expected) << "the run after the kill gave another archive";
            }
            EXPECT_FALSE(testutil::FileExists(temp));
            EXPECT_EQ(Mode(arc), 0640u);
            if (HasFailure())
                break;
        }
        std::printf("[ zotar %s ] archive of %zu bytes, %d kill points over a run of %d ms: %d before the "
                    "rename, %d after; %d met a running zotar\n",
                    op.c_str(), original.size(), tally.points, static_cast<int>(firstWhole.count()),
                    tally.beforeRename, tally.afterRename, tally.endedBySignal);
        RecordProperty("kill_points", tally.points);
        RecordProperty("before_rename", tally.beforeRename);
        RecordProperty("after_rename", tally.afterRename);
        RecordProperty("run_ms", static_cast<int>(firstWhole.count()));
    }
};

TEST_F(CrashSafety, KilledDelete)
{
    MakeArchive("arc.tgz", kGzip, 8, 2 << 20);
    KillEverywhere("arc.tgz", "-d", "src/part3");
}

// The update's tar runs as zotar's child: only zotar is killed, and the tar
// left without a reader is then ended with its group.
TEST_F(CrashSafety, KilledUpdate)
{
    MakeArchive("arc.tgz", kGzip, 8, 2 << 20);
    KillEverywhere("arc.tgz", "-u", "src/part5");
}

// Copying old blocks changes nothing about when the archive is replaced.
TEST_F(CrashSafety, KilledDeleteKeepingCompressedData)
{
    MakeArchive("arc.tgz", kGzip, 8, 2 << 20);
    KillEverywhere("arc.tgz", "-d", "src/part3", "--keep-compressed");
}

// An archive with an index is edited from it: the pieces that stay are
// copied, the rest encoded afresh, and the archive is replaced as before.
// "--index" changes nothing for an archive that has one; it makes a run
// after the kill compare data, as a second edit cuts pieces otherwise.
TEST_F(CrashSafety, KilledIndexedEdits)
{
    MakeArchive("arc.tgz", kGzip, 8, 2 << 20);
    Millis took{0};
    ASSERT_EQ(RunToEnd({"-u", "--index", "arc.tgz"}, took), 0) << Log();
    const std::string indexed = testutil::ReadFile(work / "arc.tgz");
    KillEverywhere("arc.tgz", "-d", "src/part3", "--index");
    testutil::WriteFile(work / "arc.tgz", indexed);
    KillEverywhere("arc.tgz", "-u", "src/part5", "--index");
}

TEST_F(CrashSafety, KilledBzip2Delete)
{
    MakeArchive("arc.tbz", kBzip2, 2, 768 << 10);
    KillEverywhere("arc.tbz", "-db", "src/part1");
}

}  // namespace
}  // namespace cli
