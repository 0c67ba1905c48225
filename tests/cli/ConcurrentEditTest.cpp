// Several zotar runs on one archive at once: each waits for the one before,
// builds on its result, and none ever leaves a damaged archive, not even
// when killed at any moment.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "CliTest.h"
#include "FaultHelpers.h"
#include "ProcessHelpers.h"

namespace cli {
namespace {

class ConcurrentEdits : public CliTest
{
protected:
    ChildSubreaper subreaper;
    testutil::TempDir logs;

    // src/m0 .. src/m<count-1>, each about `size` bytes, and src/keep, in
    // arc.tgz; the member names of the archive.
    std::string MakeMembers(int count, size_t size)
    {
        Shell("rm -rf src && mkdir src && echo kept > src/keep");
        TestRandom random(7 + count);
        for (int i = 0; i < count; i++)
            Write("src/m" + std::to_string(i), random.MixedText(size));
        Shell("tar -czf arc.tgz src");
        return Names("arc.tgz");
    }

    std::string Names(const std::string& archive) { return Shell("tar -tzf " + Quote(archive) + " | sort"); }

    // The edit of runner i: odd ones delete src/m<i>; even ones store src/n<i>,
    // a file new to the archive, by an update.
    std::vector<std::string> Edit(int i)
    {
        if (i % 2 == 1)
            return {"-d", "arc.tgz", "src/m" + std::to_string(i)};
        return {"-u", "arc.tgz", "src/n" + std::to_string(i)};
    }

    pid_t StartEdit(int i)
    {
        return SpawnZotar(Edit(i), tmp.path(), logs / ("run" + std::to_string(i)));
    }

    // The names after the edits in `done` (by runner number) on `names`.
    std::string Expected(const std::string& names, const std::vector<int>& done)
    {
        std::string list = names;
        for (int i : done) {
            if (i % 2 == 1)
                list.erase(list.find("src/m" + std::to_string(i) + "\n"), 6 + std::to_string(i).size());
            else
                list += "src/n" + std::to_string(i) + "\n";
        }
        return Shell("printf %s " + Quote(list) + " | sort");
    }
};

// Two, three and eight edits started together: every one succeeds and every
// one is in the result.
TEST_F(ConcurrentEdits, AllEditsStand)
{
    for (int count : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(count) + " edits");
        const std::string names = MakeMembers(count, 64 << 10);
        std::vector<int> all;
        for (int i = 0; i < count; i++) {
            Write("src/n" + std::to_string(i), "new " + std::to_string(i) + "\n");
            all.push_back(i);
        }
        std::vector<pid_t> runs;
        for (int i : all)
            runs.push_back(StartEdit(i));
        for (int i : all) {
            int status = WaitAndEndGroup(runs[i]);
            EXPECT_TRUE(ExitedWith(status, 0)) << testutil::ReadFile(logs / ("run" + std::to_string(i)));
        }
        EXPECT_EQ(Names("arc.tgz"), Expected(names, all));
        EXPECT_FALSE(Exists("arc.tgz.tmp"));
        for (int i : all) {
            if (i % 2 == 0) {
                EXPECT_EQ(Shell("tar -xzOf arc.tgz src/n" + std::to_string(i)), "new " + std::to_string(i) + "\n");
            }
        }
    }
}

// A second edit waits for the first; on a terminal it says so once.
TEST_F(ConcurrentEdits, WaitingIsAnnouncedOnATerminal)
{
    const std::string names = MakeMembers(2, 1024);
    TerminalRun run = RunOnTerminal(tmp.path(), "-d arc.tgz src/m1", "--lock arc.tgz");
    EXPECT_EQ(run.status, 0) << run.output;
    // The terminal turns each line break into CR LF.
    EXPECT_EQ(run.output, "zotar: waiting for another edit of arc.tgz\r\n");
    EXPECT_EQ(Names("arc.tgz"), Expected(names, {1}));
    run = RunOnTerminal(tmp.path(), "-d arc.tgz src/m0", "--file --lock arc.tgz");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Names("arc.tgz").find("src/m0"), std::string::npos);
}

// Whoever replaces ARCHIVE.tmp while an edit runs (here the update's tar
// itself) makes the edit fail: the archive stays, and so does the other
// file.
TEST_F(ConcurrentEdits, ReplacedTemporaryFileIsNotRenamed)
{
    MakeMembers(1, 1024);
    const std::string before = Read("arc.tgz");
    Shell("mkdir fakebin && printf '#!/bin/sh\nrm arc.tgz.tmp && echo other > arc.tgz.tmp\nexec %s \"$@\"\n' "
          "\"$(command -v tar)\" > fakebin/tar && chmod +x fakebin/tar && echo new > src/n0");
    auto r = Zotar("-u arc.tgz src/n0", "PATH=" + Path("fakebin") + ":$PATH");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "zotar: arc.tgz.tmp was replaced by another process; arc.tgz is unchanged\n");
    EXPECT_TRUE(Read("arc.tgz") == before);
    EXPECT_EQ(Read("arc.tgz.tmp"), "other\n");
}

// A writer that takes no lock changes the archive while an edit runs, at
// the last moment (just before ARCHIVE.tmp is synced and renamed): the edit
// fails and leaves the archive as that writer left it, with no temporary
// file. One that only reads it does not stop the edit.
TEST_F(ConcurrentEdits, WriterWithoutLockIsNotOverwritten)
{
    const std::string message = "zotar: arc.tgz changed during the edit; it is left as it is now\n";
    const struct
    {
        const char* what;
        const char* command;  // run in the test folder
        bool changes;
    } writers[] = {
        {"appends to it", "printf more >> arc.tgz", true},
        {"renames another file over it", "cp other.tgz next.tgz && mv next.tgz arc.tgz", true},
        {"writes a byte in place", "printf X | dd of=arc.tgz bs=1 seek=100 conv=notrunc status=none", true},
        {"only reads it", "cat arc.tgz > /dev/null", false},
    };
    const char* edits[] = {"-d arc.tgz src/m0", "-u arc.tgz src/n0", "-d --keep-compressed arc.tgz src/m0"};
    Shell("mkdir other && echo other > other/f && tar -czf other.tgz other");
    for (const auto& w : writers) {
        for (const char* edit : edits) {
            SCOPED_TRACE(std::string(w.what) + ": " + edit);
            MakeMembers(2, 4096);
            Write("src/n0", "new\n");
            const std::string before = Read("arc.tgz");
            Shell("cp arc.tgz untouched.tgz && " + std::string(w.command) + " && cp arc.tgz expected.tgz && "
                  "cp untouched.tgz arc.tgz");
            const std::string written = Read("expected.tgz");
            auto r = Zotar(edit, std::string("LD_PRELOAD=") + ZOTAR_ACT_BEFORE_SYNC_LIBRARY +
                                     " ZOTAR_BEFORE_SYNC=" + Quote(w.command) +
                                     " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0");
            EXPECT_FALSE(Exists("arc.tgz.tmp"));
            if (!w.changes) {
                EXPECT_EQ(r.status, 0) << r.output;
                EXPECT_FALSE(Read("arc.tgz") == before) << "the edit was not made";
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, message);
            EXPECT_TRUE(Read("arc.tgz") == written) << "the other writer's change was lost";
        }
    }
}

// Three edits at once, one of them killed with SIGKILL at a random moment,
// many times over. Meanwhile a reader takes the archive by its name as
// often as it can: every state it sees, and the end state, is a complete
// archive that decodes; the two edits not killed are always in the end
// state, and the killed one is there or not.
TEST_F(ConcurrentEdits, KilledEditNeverDamagesTheArchive)
{
    const int rounds = 12;
    const std::string names = MakeMembers(3, 256 << 10);
    const std::string original = Read("arc.tgz");
    for (int i : {0, 2})
        Write("src/n" + std::to_string(i), "new " + std::to_string(i) + "\n");

    // A whole run of the three, to scale the kill moments.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(ExitedWith(WaitAndEndGroup(StartEdit(i)), 0));
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(Names("arc.tgz"), Expected(names, {0, 1, 2}));

    TestRandom random(31337);
    std::map<std::string, int> seen;  // every distinct state read, by content
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        Write("arc.tgz", original);
        const int victim = static_cast<int>(random.Below(3));
        const auto delay = whole * static_cast<int>(random.Below(1000)) / 1000;
        SCOPED_TRACE("round " + std::to_string(round) + ": runner " + std::to_string(victim) + " killed after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) + " ms");

        std::atomic<bool> running{true};
        std::thread reader([&] {
            while (running.load())
                seen[Read("arc.tgz")]++;
        });
        std::vector<pid_t> runs;
        for (int i = 0; i < 3; i++)
            runs.push_back(StartEdit(i));
        std::this_thread::sleep_for(delay);
        (void)kill(runs[victim], SIGKILL);
        std::vector<int> done;
        for (int i = 0; i < 3; i++) {
            int status = WaitAndEndGroup(runs[i]);
            if (i != victim) {
                EXPECT_TRUE(ExitedWith(status, 0)) << testutil::ReadFile(logs / ("run" + std::to_string(i)));
                done.push_back(i);
            }
        }
        running = false;
        reader.join();

        std::string end = Names("arc.tgz");
        std::vector<int> withVictim = done;
        withVictim.push_back(victim);
        EXPECT_TRUE(end == Expected(names, done) || end == Expected(names, withVictim)) << end;
    }
    // Each distinct state once: a complete gzip stream holding a complete tar.
    for (const auto& [content, times] : seen) {
        testutil::WriteFile(Path("state.tgz"), content);
        auto r = testutil::Run("cd " + Quote(tmp.path()) + " && gzip -t state.tgz && tar -tzf state.tgz >/dev/null");
        EXPECT_EQ(r.status, 0) << "a state of " << content.size() << " bytes, read " << times << " times";
    }
    std::printf("[ concurrent edits ] %d rounds, %zu distinct states read\n", rounds, seen.size());
}

}  // namespace
}  // namespace cli
