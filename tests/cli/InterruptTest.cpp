// SIGINT, SIGTERM and SIGHUP during an edit: zotar removes its temporary
// file, ends its tar, and exits with 128 + the signal; the archive is as it
// was.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "CliTest.h"
#include "ProcessHelpers.h"

namespace cli {
namespace {

class Interrupts : public CliTest
{
protected:
    ChildSubreaper subreaper;
    testutil::TempDir logs;

    void SetUp() override
    {
        MakeTree();
        MakeArchive("arc.tgz", kGzip);
        before = Read("arc.tgz");
    }

    // Waits until check() holds, for at most 20 seconds.
    static bool Await(const std::function<bool()>& check)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!check()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Whether pid is blocked waiting for a lock (/proc/locks marks it "->").
    static bool WaitsForLock(pid_t pid)
    {
        std::string locks = testutil::ReadFile("/proc/locks");
        return locks.find("-> FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ") != std::string::npos;
    }

    std::string Log() { return testutil::ReadFile(logs / "zotar.log"); }

    std::string before;
};

// The update's tar (a stand-in that notes its process id and sleeps) runs
// and the temporary file exists when the signal comes.
TEST_F(Interrupts, SignalDuringAnUpdate)
{
    Shell("mkdir fakebin && printf '#!/bin/sh\\necho $$ > tar.pid\\nexec sleep 60\\n' > fakebin/tar && "
          "chmod +x fakebin/tar");
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Shell("rm -f tar.pid");
        pid_t zotar = SpawnZotar({"-u", "arc.tgz", "src/a.txt"}, tmp.path(), logs / "zotar.log",
                                 {"PATH=" + Path("fakebin") + ":" + getenv("PATH")});
        ASSERT_GT(zotar, 0);
        bool started = Await([&] { return Read("tar.pid").find('\n') != std::string::npos; });
        EXPECT_TRUE(started) << "tar never ran: " << Log();
        EXPECT_TRUE(Exists("arc.tgz.tmp"));
        pid_t tar = static_cast<pid_t>(std::stol("0" + Read("tar.pid")));
        (void)kill(zotar, sig);
        int status = -1;
        (void)waitpid(zotar, &status, 0);
        // zotar reaped its tar: no such process is left, not even a zombie.
        bool tarGone = kill(tar, 0) != 0 && errno == ESRCH;
        EndGroup(zotar);
        EXPECT_TRUE(ExitedWith(status, 128 + sig)) << "wait status " << status << ": " << Log();
        EXPECT_TRUE(tarGone) << "tar " << tar << " was left running";
        EXPECT_EQ(Log(), "");
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
        EXPECT_TRUE(Read("arc.tgz") == before);
    }
}

// A delete waiting for another edit's lock ends at once, having made
// nothing.
TEST_F(Interrupts, SignalWhileWaitingForTheLock)
{
    int held = open(Path("arc.tgz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    pid_t zotar = SpawnZotar({"-d", "arc.tgz", "src/a.txt"}, tmp.path(), logs / "zotar.log");
    ASSERT_GT(zotar, 0);
    EXPECT_TRUE(Await([&] { return WaitsForLock(zotar); })) << testutil::ReadFile("/proc/locks");
    (void)kill(zotar, SIGTERM);
    int status = WaitAndEndGroup(zotar);
    close(held);
    EXPECT_TRUE(ExitedWith(status, 128 + SIGTERM)) << "wait status " << status << ": " << Log();
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(Exists("arc.tgz.tmp"));
    EXPECT_TRUE(Read("arc.tgz") == before);
}

}  // namespace
}  // namespace cli
