// CChildProcess: command-line splitting and quoting, pipes, exit status,
// failures to start, and descriptors that must not leak.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "ChildTestSupport.h"
#include "common/TestUtil.h"

using childtest::Command;
using childtest::Shell;

namespace {

// SplitCommandLine fills a vector it is handed; returning that vector by value lets the tests
// compare a whole argument list in one expression, count and order included.
std::vector<std::string> Split(const std::string& command)
{
    std::vector<std::string> args;
    SplitCommandLine(Estring(command.c_str()), args);
    return args;
}

// Collects the child's standard output until Read returns false. It also holds Read to its
// contract: a true result brings at least one byte, and the false one leaves the count at 0. End
// and failure look alike here, so callers that care check the child's state afterwards.
std::string ReadAll(CChildProcess& child)
{
    std::string all;
    char buffer[4096];
    int n = sizeof buffer;
    while (child.Read(buffer, n)) {
        EXPECT_GT(n, 0);
        all.append(buffer, static_cast<size_t>(n));
        // The count goes in as the buffer's room and comes out as the bytes delivered. Without the
        // reset, a 10-byte piece would limit the next Read to 10 bytes.
        n = sizeof buffer;
    }
    EXPECT_EQ(0, n);
    return all;
}

// The | of two enumerators is an int, which C++ does not turn back into the enum by itself, hence
// the cast.
const CChildProcess::ERedirect redirInOut =
    static_cast<CChildProcess::ERedirect>(CChildProcess::redirStdIn | CChildProcess::redirStdOut);
const CChildProcess::ERedirect redirAll = static_cast<CChildProcess::ERedirect>(
    CChildProcess::redirStdIn | CChildProcess::redirStdOut | CChildProcess::redirStdErr);

// The arguments as the child received them, listed by the shell.
std::vector<std::string> ArgumentsSeenByChild(const std::vector<std::string>& args)
{
    // After -c and its script, sh takes the next word as $0, so the extra "sh" fills that place
    // and args begin at $1. printf repeats its format for each argument and ends each with a NUL,
    // the one byte no argument can hold, so newlines and empty arguments stay distinguishable.
    // With an empty args it would still print one NUL and yield one empty string.
    std::vector<std::string> line = {"/bin/sh", "-c", "printf '%s\\0' \"$@\"", "sh"};
    line.insert(line.end(), args.begin(), args.end());
    CChildProcess child(Command(line), CChildProcess::redirStdOut);
    EXPECT_TRUE(child.Ok());
    std::string out = ReadAll(child);
    EXPECT_EQ(0, child.Wait());
    std::vector<std::string> seen;
    // Each piece ends at a NUL, so two NULs in a row give an empty argument: a, NUL, NUL, b, NUL
    // becomes "a", "", "b".
    for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
        seen.push_back(out.substr(start, end - start));
    return seen;
}

// --- command lines

TEST(ChildCommandLineTest, SplitsAtSpacesOutsideQuotes)
{
    // The cases fix the rule: only spaces separate, and a backslash escapes just a quote or
    // another backslash, staying literal elsewhere as in C:\dir\x. In the command "end\\" x the
    // two backslashes become one, so the quote after them closes the argument and x is the second.
    // A pair of quotes makes an empty argument, while spaces alone make none, and an unclosed
    // quote runs to the end.
    struct
    {
        const char* command;
        std::vector<std::string> args;
    } cases[] = {
        {"tar -f - -c", {"tar", "-f", "-", "-c"}},
        {"  a   b  ", {"a", "b"}},
        {"   ", {}},
        {"", {}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\tb\nc d", {"a\tb\nc", "d"}},
        {"a\\\\b", {"a\\b"}},
        {"a\\\"b", {"a\"b"}},
        {"\"say \\\"hi there\\\"\"", {"say \"hi there\""}},
        {"C:\\dir\\x", {"C:\\dir\\x"}},
        {"end\\", {"end\\"}},
        {"\"end\\\\\" x", {"end\\", "x"}},
        {"\"open quote", {"open quote"}},
        {"\xe9t\xe9 \xff", {"\xe9t\xe9", "\xff"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.args, Split(c.command)) << "command: " << c.command;
}

TEST(ChildCommandLineTest, QuotesOnlyWhatTheSplitterCannotTakeBare)
{
    struct
    {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"src", "src"},
        {"-rf", "-rf"},
        {"100%&+", "100%&+"},
        {"tab\there", "tab\there"},
        {"", "\"\""},
        {"my notes.txt", "\"my notes.txt\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"end\\", "\"end\\\\\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.quoted), childtest::Text(QuoteArgument(c.arg))) << "argument: " << c.arg;
}

TEST(ChildCommandLineTest, QuotedArgumentsSplitBackUnchanged)
{
    // Mostly the bytes that matter to the rule, some of any other value.
    const std::string tricky = " \"\\\t\n-a";
    // A fixed seed gives the same sequence on every run, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 generator(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> args(1 + generator() % 5);
        for (std::string& arg : args) {
            // Lengths run from 0 to 11, so empty arguments turn up too, at any place in the list.
            arg.resize(generator() % 12);
            // Two draws in three pick from tricky. The others give 1 to 255, leaving out 0 because
            // the line passes through a C string, which would end there.
            for (char& c : arg)
                c = generator() % 3 != 0 ? tricky[generator() % tricky.size()]
                                         : static_cast<char>(1 + generator() % 255);
        }
        ASSERT_EQ(args, Split(childtest::Text(Command(args)))) << "round " << round;
    }
}

// --- arguments as the child receives them

TEST(ChildProcessTest, EveryArgumentReachesTheChildUnchanged)
{
    // $HOME, *, the backquotes and the single quotes would come back altered if a shell ever
    // interpreted the command line. The shell that lists them does no harm, because its script has
    // "$@" in quotes.
    std::vector<std::string> nasty = {
        "-rf", "--", "-", "a b", "  lead and trail  ", "\"", "\"\"", "say \"hi\"", "\\", "end\\", "\\\"",
        "C:\\dir\\", "\\\\server\\share", "100%", "a&b", "a+b", "tab\there", "line\nfeed", "cr\r",
        "\x80\xff\xc3\xa9", "", "$HOME", "*", "'single'", "`echo x`", "a\\\\\"b c\\", "\x01\x1f\x7f",
    };
    EXPECT_EQ(nasty, ArgumentsSeenByChild(nasty));

    std::mt19937 generator(77);
    for (int round = 0; round < 10; ++round) {
        std::vector<std::string> args(10);
        for (std::string& arg : args) {
            arg.resize(generator() % 40);
            for (char& c : arg)
                c = static_cast<char>(1 + generator() % 255);
        }
        ASSERT_EQ(args, ArgumentsSeenByChild(args)) << "round " << round;
    }
}

TEST(ChildProcessTest, ProgramIsFoundOnThePathAndNeedsNoQuotes)
{
    // The quotes keep both spaces in one argument, and -n drops the newline, so the expected text
    // is exact.
    CChildProcess child("echo -n \"two  spaces\" plain", CChildProcess::redirStdOut);
    ASSERT_TRUE(child.Ok());
    EXPECT_EQ("two  spaces plain", ReadAll(child));
    EXPECT_EQ(0, child.Wait());
}

// --- how the child ends

TEST(ChildProcessTest, WaitReportsExitCodeOrSignal)
{
    // The wait column serves for both Wait and ExitCode: the exit code itself, or -1 when a signal
    // ended the child, whose number is then in TermSignal. Code 255 must stay apart from that -1.
    // In the scripts $$ is the shell's own process id, so the shell kills itself.
    struct
    {
        const char* script;
        int wait;
        bool normal;
        int signal;
    } cases[] = {
        {"exit 0", 0, true, 0},
        {"exit 3", 3, true, 0},
        {"exit 255", 255, true, 0},
        {"kill -KILL $$", -1, false, SIGKILL},
        {"kill -SEGV $$", -1, false, SIGSEGV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        CChildProcess child(Shell(c.script), CChildProcess::redirNone);
        ASSERT_TRUE(child.Ok());
        EXPECT_EQ(c.wait, child.Wait());
        EXPECT_EQ(c.normal, child.ExitedNormally());
        EXPECT_EQ(c.wait, child.ExitCode());
        EXPECT_EQ(c.signal, child.TermSignal());
        EXPECT_EQ(c.wait, child.Wait());  // cached, the child is reaped
    }
}

// --- failures to start

struct TStandardHandle
{
    // What F_GETFD returned, or -1 when the descriptor is closed.
    int flags;
    // Device and inode together identify the open file, so a standard descriptor that now leads to
    // something else is noticed although its number is unchanged.
    dev_t device;
    ino_t inode;
    bool operator==(const TStandardHandle&) const = default;
};

std::vector<TStandardHandle> StandardHandles()
{
    std::vector<TStandardHandle> handles;
    for (int fd = 0; fd < 3; ++fd) {
        // Zeroed so that a closed descriptor, for which fstat fails, compares equal between two
        // snapshots.
        struct stat st = {};
        int flags = fcntl(fd, F_GETFD);
        (void)fstat(fd, &st);
        handles.push_back({flags, st.st_dev, st.st_ino});
    }
    return handles;
}

TEST(ChildProcessTest, ProgramThatCannotBeStartedLeavesTheParentAsItWas)
{
    struct
    {
        const char* command;
        int error;
    } cases[] = {
        {"zotar-no-such-program-here -x", ENOENT},
        {"/nonexistent/dir/prog", ENOENT},
        {"", ENOENT},
        {"/etc/passwd", EACCES},  // a file that is not executable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Two snapshots for two moments: the standard descriptors must already match while the
        // failed object still exists, the full list of descriptors once it is destroyed.
        std::vector<TStandardHandle> handlesBefore = StandardHandles();
        std::map<int, std::string> fdsBefore = childtest::OpenDescriptors();
        {
            // Redirecting all three streams makes the failed start give up as many pipes as it can
            // have.
            CChildProcess child(c.command, redirAll);
            EXPECT_FALSE(child.Ok());
            EXPECT_EQ(c.error, child.StartError());
            char buffer[16];
            int n = sizeof buffer;
            EXPECT_FALSE(child.Read(buffer, n));
            EXPECT_EQ(0, n);
            EXPECT_EQ(0, child.ReadErrorCode());  // the end, not a failure
            EXPECT_FALSE(child.Write("x", 1));
            EXPECT_EQ(-1, child.Wait());
            EXPECT_FALSE(child.ExitedNormally());
            EXPECT_EQ(handlesBefore, StandardHandles());
        }
        EXPECT_EQ(fdsBefore, childtest::OpenDescriptors());
    }
}

// The child runs in the directory it is given; the parent's stays where it
// was, and a directory that cannot be entered is a start error.
TEST(ChildProcessTest, ChildRunsInTheGivenDirectory)
{
    testutil::TempDir dir;
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    {
        // pwd -P prints the path with symbolic links resolved, so the expected text has to go
        // through realpath as well; the temporary directory may lie behind a link.
        CChildProcess child("pwd -P", CChildProcess::redirStdOut, Estring(dir.path().c_str()));
        ASSERT_TRUE(child.Ok());
        char* real = realpath(dir.path().c_str(), nullptr);
        EXPECT_EQ(ReadAll(child), std::string(real) + "\n");
        // realpath allocates the result when its second argument is null, and the caller has to
        // free it.
        free(real);
        EXPECT_EQ(0, child.Wait());
    }
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    CChildProcess missing("pwd", CChildProcess::redirStdOut, Estring((dir / "missing").c_str()));
    EXPECT_FALSE(missing.Ok());
    EXPECT_EQ(ENOENT, missing.StartError());
}

// --- the pipes

TEST(ChildProcessTest, ClosingTheInputEndsWhatTheChildReads)
{
    CChildProcess child("cat", redirInOut);
    ASSERT_TRUE(child.Ok());
    EXPECT_TRUE(child.Write("hello\n", 6));
    EXPECT_TRUE(child.Write("", 0));
    // cat ends only when its input does. Without this call it would wait for more, and ReadAll
    // below would never return. The six bytes written before fit in the pipe, so nothing needs
    // reading earlier.
    child.CloseIn();
    EXPECT_FALSE(child.Write("more", 4));
    EXPECT_EQ("hello\n", ReadAll(child));
    EXPECT_EQ(0, child.Wait());
    // Drained and ended: still the end.
    char c;
    int n = 1;
    EXPECT_FALSE(child.Read(&c, n));
    EXPECT_EQ(0, n);
}

TEST(ChildProcessTest, WritingToAChildThatHasEndedFails)
{
    CChildProcess child("true", CChildProcess::redirStdIn);
    ASSERT_TRUE(child.Ok());
    // Waiting first makes sure the child is gone, and its reading end with it, before the write;
    // otherwise the two would race. The write can return an error only because this program
    // ignores SIGPIPE, which would otherwise end it.
    EXPECT_EQ(0, child.Wait());
    std::string block(70000, 'x');  // more than any pipe holds
    EXPECT_FALSE(child.Write(block.data(), static_cast<int>(block.size())));
}

TEST(ChildProcessTest, ParentReadsOutputFarLargerThanThePipe)
{
    // The lines come to 1,988,895 bytes, while a Linux pipe holds 64 KiB by default. seq therefore
    // blocks until the parent reads, which is why ReadAll comes before Wait.
    std::string expected;
    for (int i = 1; i <= 300000; ++i)
        expected += std::to_string(i) + "\n";
    CChildProcess child("seq 1 300000", CChildProcess::redirStdOut);
    ASSERT_TRUE(child.Ok());
    EXPECT_EQ(expected, ReadAll(child));
    EXPECT_EQ(0, child.Wait());
}

TEST(ChildProcessTest, StandardErrorHasItsOwnPipe)
{
    CChildProcess child(Shell("echo out; echo err >&2"), redirAll);
    ASSERT_TRUE(child.Ok());
    // Emptying one pipe before touching the other works because the error text is tiny. A child
    // that filled the error pipe first would block, and its output would never end.
    EXPECT_EQ("out\n", ReadAll(child));
    std::string err;
    char buffer[64];
    int n = sizeof buffer;
    while (child.ReadErr(buffer, n)) {
        err.append(buffer, static_cast<size_t>(n));
        n = sizeof buffer;
    }
    EXPECT_EQ("err\n", err);
    EXPECT_EQ(0, child.Wait());
}

TEST(ChildProcessTest, WorksWhileTheParentRunsWithStandardInputClosed)
{
    // Pipe ends then land on descriptor 0; they must not stay there, where
    // the parent's closed standard input was.
    struct
    {
        const char* command;
        CChildProcess::ERedirect redirect;
        const char* input;
        const char* output;
    } cases[] = {
        {"cat", redirInOut, "through", "through"},
        {"echo out", CChildProcess::redirStdOut, "", "out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The copy gets a number of 3 or more, clear of the standard descriptors, and is closed on
        // exec so that the child does not inherit it.
        int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
        ASSERT_GE(saved, 0);
        close(0);
        // Results are kept and checked only after descriptor 0 is back, so the checks run with
        // standard input restored.
        std::string out;
        int childResult;
        bool stdinStayedClosed;
        {
            CChildProcess child(c.command, c.redirect);
            // Asked while the child object still holds its pipe ends; F_GETFD fails only if none
            // of them remained on 0.
            stdinStayedClosed = fcntl(0, F_GETFD) < 0;
            (void)child.Write(c.input, static_cast<int>(strlen(c.input)));
            child.CloseIn();
            out = ReadAll(child);
            childResult = child.Wait();
        }
        // dup2 leaves the new descriptor without the close-on-exec flag, so children started later
        // inherit standard input again.
        dup2(saved, 0);
        close(saved);
        EXPECT_TRUE(stdinStayedClosed);
        EXPECT_EQ(c.output, out);
        EXPECT_EQ(0, childResult);
    }
}

// --- descriptors and signals the child inherits

// "N -> target" lines of ls -l /proc/self/fd, as the child lists its own.
std::map<int, std::string> ParseFdListing(const std::string& listing)
{
    std::map<int, std::string> fds;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        // arrow is the space before "->", so searching back from the character ahead of it finds
        // the space before the number. In "... 00:00 3 -> /dev/null" that yields "3", and the
        // target starts four characters after arrow.
        size_t number = line.rfind(' ', arrow - 1) + 1;
        fds[std::atoi(line.substr(number, arrow - number).c_str())] = line.substr(arrow + 4);
    }
    return fds;
}

TEST(ChildProcessTest, NoDescriptorOfOursLeaksIntoChildOrStaysInParent)
{
    std::map<int, std::string> before = childtest::OpenDescriptors();
    std::map<int, std::string> childFds;
    {
        CChildProcess child("ls -l /proc/self/fd", redirAll);
        ASSERT_TRUE(child.Ok());

        // The parent holds exactly its three pipe ends, all closed on exec.
        std::map<int, std::string> during = childtest::OpenDescriptors();
        EXPECT_EQ(before.size() + 3, during.size());
        for (const auto& [fd, target] : during) {
            if (before.count(fd) == 0) {
                EXPECT_EQ(0, target.rfind("pipe:", 0)) << fd << " -> " << target;
                EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
            }
        }
        // /proc/self resolves in the process that opens it, so the listing shows what ls itself
        // holds.
        childFds = ParseFdListing(ReadAll(child));
        EXPECT_EQ(0, child.Wait());
    }
    EXPECT_EQ(before, childtest::OpenDescriptors());

    // The child: pipes as 0, 1, 2, three different ones; besides them only
    // the directory ls reads and what the parent had open for inheritance.
    ASSERT_GE(childFds.size(), 3u) << "no listing";
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(0, childFds[fd].rfind("pipe:", 0)) << fd << " -> " << childFds[fd];
    // The target of a pipe carries its inode number, so equal texts would mean one and the same
    // pipe.
    EXPECT_NE(childFds[0], childFds[1]);
    EXPECT_NE(childFds[1], childFds[2]);
    for (const auto& [fd, target] : childFds) {
        if (fd < 3 || target.rfind("/proc/", 0) == 0)
            continue;
        // A further descriptor is accepted only if the parent had that number open before the
        // start and without close-on-exec.
        bool inheritedOnPurpose = before.count(fd) != 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
        EXPECT_TRUE(inheritedOnPurpose) << "child holds " << fd << " -> " << target;
        // Both ends of a pipe show the same target, so this also catches a stray writing end of
        // the child's input. Holding one, the child would never see its input end.
        EXPECT_NE(childFds[0], target);
        EXPECT_NE(childFds[1], target);
    }
}

TEST(ChildProcessTest, ChildStartsWithDefaultSignalHandling)
{
    // This test program ignores SIGPIPE, as zotar does; its child must not.
    // zotar also ignores SIGXFSZ and blocks the signals its watcher thread
    // waits for; the child must see none of that either.
    ASSERT_TRUE(childtest::sigpipeIgnored);
    // Ignored signals and the blocked mask both survive exec, so the child has them unless they
    // are reset before the program starts.
    struct sigaction ignore = {}, oldXfsz = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &oldXfsz));
    sigset_t watched, oldMask;
    sigemptyset(&watched);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&watched, sig);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &watched, &oldMask));
    // Started while the signals are ignored and blocked. The parent's own state is restored right
    // after, ahead of the ASSERT that could leave the test early. No shell reads this line, so the
    // pattern's parentheses and bar need no quotes.
    CChildProcess child("grep -E ^Sig(Ign|Blk): /proc/self/status", CChildProcess::redirStdOut);
    (void)pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    (void)sigaction(SIGXFSZ, &oldXfsz, nullptr);
    ASSERT_TRUE(child.Ok());
    std::string status = ReadAll(child);
    EXPECT_EQ(0, child.Wait());
    size_t ignored = status.find("SigIgn:");
    size_t blocked = status.find("SigBlk:");
    ASSERT_NE(std::string::npos, ignored) << status;
    ASSERT_NE(std::string::npos, blocked) << status;
    // The 7 skips "SigIgn:"; strtoull passes over the white space after it and reads the mask as
    // hexadecimal.
    unsigned long long ignoredMask = std::strtoull(status.c_str() + ignored + 7, nullptr, 16);
    unsigned long long blockedMask = std::strtoull(status.c_str() + blocked + 7, nullptr, 16);
    // Signal n is bit n - 1 of the mask: SIGPIPE, 13 on Linux, is 0x1000.
    EXPECT_EQ(0u, ignoredMask & (1ull << (SIGPIPE - 1)));
    EXPECT_EQ(0u, ignoredMask & (1ull << (SIGXFSZ - 1)));
    EXPECT_EQ(0u, blockedMask);
}

TEST(ChildProcessTest, SetNoInheritMarksADescriptorCloseOnExec)
{
    // Opened without O_CLOEXEC, so the flag starts clear and its change can only come from
    // SetNoInherit.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(0, CChildProcess::SetNoInherit(static_cast<unsigned long>(fd)));
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    // The number is no longer open after close, and the error comes back as the return value.
    EXPECT_EQ(EBADF, CChildProcess::SetNoInherit(static_cast<unsigned long>(fd)));
}

}  // namespace
