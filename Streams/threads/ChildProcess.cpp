// CChildProcess over pipe2 and posix_spawnp: the child's standard handles are
// placed by spawn file actions, so the parent's own are never touched.
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void CloseHandle(int& fd)
{
    if (fd >= 0) {
        (void)close(fd);
        fd = -1;
    }
}

// A pipe end must not sit on 0, 1 or 2 (possible when the parent runs with
// a standard handle closed): the spawn file actions that place the child's
// handles would overwrite it before it is used.
int AboveStandardHandles(int fd)
{
    if (fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    (void)close(fd);
    errno = saved;
    return moved;
}

// A pipe whose two ends close on exec; 0 or errno.
int CreatePipe(int& readEnd, int& writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    readEnd = AboveStandardHandles(ends[0]);
    writeEnd = AboveStandardHandles(ends[1]);
    if (readEnd < 0 || writeEnd < 0) {
        int result = errno;
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return result;
    }
    return 0;
}

bool ReadPipe(int fd, void* buffer, int& count, int& error)
{
    error = 0;
    if (fd < 0 || count <= 0) {
        count = 0;
        return false;
    }
    ssize_t n;
    do
        n = read(fd, buffer, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        count = 0;
        return false;
    }
    count = static_cast<int>(n);
    return n > 0;
}

// The spawn attributes: SIGPIPE and SIGXFSZ back to their default action (a
// parent that ignores them would otherwise pass that on through exec) and no
// signal blocked (a parent may block the ones it waits for on a thread).
int InitAttributes(posix_spawnattr_t& attr)
{
    int result = posix_spawnattr_init(&attr);
    if (result != 0)
        return result;
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&mask);
    result = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (result == 0)
        result = posix_spawnattr_setsigmask(&attr, &mask);
    if (result == 0)
        result = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (result != 0)
        (void)posix_spawnattr_destroy(&attr);
    return result;
}

// Places each child end that exists on its standard handle (dup2 clears the
// close-on-exec flag of the copy only) and, when directory is not empty,
// moves the child there before it runs the program.
int InitFileActions(posix_spawn_file_actions_t& actions, const int (&childEnds)[3], const Estring& directory)
{
    int result = posix_spawn_file_actions_init(&actions);
    if (result != 0)
        return result;
    if (directory.length() > 0)
        result = posix_spawn_file_actions_addchdir_np(&actions, directory.str());
    for (int handle = 0; handle < 3 && result == 0; ++handle) {
        if (childEnds[handle] >= 0)
            result = posix_spawn_file_actions_adddup2(&actions, childEnds[handle], handle);
    }
    if (result != 0)
        (void)posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace

// --- command lines

void SplitCommandLine(const Estring& command, std::vector<std::string>& args)
{
    const char* p = command.str();
    const char* end = p + command.length();
    std::string arg;
    bool inArg = false;  // an argument has begun (perhaps as an empty "")
    bool quoted = false;
    for (; p < end; ++p) {
        char c = *p;
        if (c == ' ' && !quoted) {
            if (inArg)
                args.push_back(arg);
            arg.clear();
            inArg = false;
            continue;
        }
        inArg = true;
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && p + 1 < end && (p[1] == '"' || p[1] == '\\'))
            arg += *++p;
        else
            arg += c;
    }
    if (inArg)
        args.push_back(arg);
}

Estring QuoteArgument(const Estring& arg)
{
    const char* s = arg.str();
    int length = arg.length();
    bool bare = length > 0;
    for (int i = 0; i < length && bare; ++i)
        bare = s[i] != ' ' && s[i] != '"' && s[i] != '\\';
    if (bare)
        return arg;
    std::string quoted = "\"";
    for (int i = 0; i < length; ++i) {
        if (s[i] == '"' || s[i] == '\\')
            quoted += '\\';
        quoted += s[i];
    }
    quoted += '"';
    return Estring(quoted.c_str());
}

// --- CChildProcess

CChildProcess::CChildProcess(const Estring& command, ERedirect redirect, const Estring& directory)
    : pid(0), inRead(-1), inWrite(-1), outRead(-1), outWrite(-1), errRead(-1), errWrite(-1),
      execResult(0), readError(0), waited(false), waitFailed(false), status(0)
{
    CreatePipes(redirect);
    if (execResult == 0)
        Spawn(command, directory);
    CloseChildEnds();
}

CChildProcess::~CChildProcess()
{
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
}

void CChildProcess::CreatePipes(ERedirect redirect)
{
    if ((redirect & redirStdIn) != 0)
        execResult = CreatePipe(inRead, inWrite);
    if (execResult == 0 && (redirect & redirStdOut) != 0)
        execResult = CreatePipe(outRead, outWrite);
    if (execResult == 0 && (redirect & redirStdErr) != 0)
        execResult = CreatePipe(errRead, errWrite);
    if (execResult != 0) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
    }
}

void CChildProcess::Spawn(const Estring& command, const Estring& directory)
{
    std::vector<std::string> args;
    SplitCommandLine(command, args);
    if (args.empty()) {
        execResult = ENOENT;
        return;
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    const int childEnds[3] = {inRead, outWrite, errWrite};
    execResult = InitAttributes(attr);
    if (execResult != 0)
        return;
    execResult = InitFileActions(actions, childEnds, directory);
    if (execResult == 0) {
        // glibc reports a program that cannot be run (ENOENT, EACCES, ...)
        // here, as the result, not through the child's exit status.
        execResult = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
        if (execResult != 0)
            pid = 0;
        (void)posix_spawn_file_actions_destroy(&actions);
    }
    (void)posix_spawnattr_destroy(&attr);
}

// The child holds its own copies now (or there is no child); the parent keeps
// only inWrite, outRead and errRead.
void CChildProcess::CloseChildEnds()
{
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
}

bool CChildProcess::Write(const void* data, int count)
{
    if (inWrite < 0 || count < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = write(inWrite, p, static_cast<size_t>(count));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        count -= static_cast<int>(n);
    }
    return true;
}

void CChildProcess::CloseIn() { CloseHandle(inWrite); }

bool CChildProcess::Read(void* buffer, int& count) { return ReadPipe(outRead, buffer, count, readError); }

bool CChildProcess::ReadErr(void* buffer, int& count)
{
    int ignored;
    return ReadPipe(errRead, buffer, count, ignored);
}

int CChildProcess::Wait()
{
    if (waited || pid == 0)
        return ExitCode();
    pid_t result;
    do
        result = waitpid(pid, &status, 0);
    while (result < 0 && errno == EINTR);
    waited = true;
    waitFailed = result < 0;
    return ExitCode();
}

bool CChildProcess::ExitedNormally() const { return waited && !waitFailed && WIFEXITED(status); }

int CChildProcess::ExitCode() const { return ExitedNormally() ? WEXITSTATUS(status) : -1; }

int CChildProcess::TermSignal() const { return waited && !waitFailed && WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

int CChildProcess::SetNoInherit(unsigned long handle)
{
    int fd = static_cast<int>(handle);
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        return errno;
    return 0;
}
