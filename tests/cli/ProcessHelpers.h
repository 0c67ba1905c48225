// Helpers of the end-to-end tests that start zotar as a process of its own:
// to signal or kill it, to run several at once, or to give it a terminal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

#include "common/TestUtil.h"

extern char** environ;

namespace cli {

// While it lives, processes orphaned below this one (the tar of a killed
// update) are handed to it, so that they can be killed and reaped instead
// of running on behind the test.
class ChildSubreaper
{
public:
    ChildSubreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
    ~ChildSubreaper() { (void)prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
    ChildSubreaper(const ChildSubreaper&) = delete;
    ChildSubreaper& operator=(const ChildSubreaper&) = delete;
};

// Starts zotar itself, with no shell in between, so that a signal hits
// zotar and nothing else; it leads a process group of its own, which its tar
// joins, and starts with the usual action for every signal. It runs in
// `dir`, standard input from /dev/null, standard output and error into
// `log`; `env` holds NAME=value settings that replace or extend the
// environment. The process id, or -1.
inline pid_t SpawnZotar(const std::vector<std::string>& args, const std::string& dir, const std::string& log,
                        const std::vector<std::string>& env = {})
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZOTAR_BINARY));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings(env);
    for (char** e = environ; *e != nullptr; e++) {
        std::string setting(*e);
        bool replaced = false;
        for (const std::string& s : env)
            replaced = replaced || setting.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
        if (!replaced)
            settings.push_back(setting);
    }
    std::vector<char*> envp;
    for (std::string& s : settings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, ZOTAR_BINARY, &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// zotar has been reaped; whatever is left of its group (a tar that outlived
// it) is killed and reaped too.
inline void EndGroup(pid_t group)
{
    (void)kill(-group, SIGKILL);
    int status;
    while (waitpid(-group, &status, 0) > 0) {
    }
}

// Waits for the process and then ends what is left of its group; the wait
// status, or -1.
inline int WaitAndEndGroup(pid_t pid)
{
    int status = -1;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        EndGroup(pid);
    return status;
}

inline bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

struct TerminalRun
{
    int status = -1;     // exit status; 128 + N after signal N
    std::string output;  // all that zotar wrote to standard error
};

// Runs zotar in `dir` with standard error on a pseudo-terminal (standard
// output goes nowhere), through tests/cli/run_on_pty.py; `options` are that
// script's (--file: standard error into a file instead; --lock PATH: another
// edit holds PATH until zotar waits for it), `prefix` shell words before it
// (settings of the environment).
inline TerminalRun RunOnTerminal(const std::string& dir, const std::string& args, const std::string& options = "",
                                 const std::string& prefix = "")
{
    testutil::TempDir captureDir;
    const std::string capture = captureDir / "stderr";
    // The system's python first: a version manager's wrapper in PATH may
    // take seconds to start.
    auto r = testutil::Run("cd " + testutil::Quote(dir) + " && " + prefix +
                           " \"$(command -v /usr/bin/python3 || command -v python3)\" " ZOTAR_SOURCE_DIR
                           "/tests/cli/run_on_pty.py " + capture + " " + options + " -- " + ZOTAR_BINARY + " " +
                           args);
    TerminalRun run;
    if (!r.out.empty())
        run.status = std::stoi(r.out);
    run.output = testutil::ReadFile(capture);
    return run;
}

}  // namespace cli
