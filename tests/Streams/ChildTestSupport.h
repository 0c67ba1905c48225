// Shared pieces of the thread and child-process tests: in-memory streams,
// command lines, and the process's open descriptors.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "StreamReadBase.h"
#include "StreamWriteBase.h"

namespace childtest {

// As in zotar's main: a write to a child that has gone must fail with EPIPE
// instead of ending the test program.
inline const bool sigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(generator());
    return s;
}

inline std::string Text(const Estring& s) { return std::string(s.str(), static_cast<size_t>(s.length())); }

// A command line whose arguments are exactly args.
inline Estring Command(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line += ' ';
        line += QuoteArgument(Estring(arg.c_str())).str();
    }
    return Estring(line.c_str());
}

inline Estring Shell(const std::string& script) { return Command({"/bin/sh", "-c", script}); }

// Serves data in pieces of at most chunk bytes; with failAt >= 0 it fails
// (errOS, EIO, "input broke") once that many bytes are delivered, after
// running beforeFailure.
class CMemoryRead : public CStreamReadBase
{
public:
    explicit CMemoryRead(std::string data, long failAt = -1, int chunk = 3000)
        : data(std::move(data)), failAt(failAt), chunk(chunk)
    {
    }

    bool Read(void* buffer, int& length) override
    {
        if (failAt >= 0 && static_cast<long>(position) >= failAt) {
            if (beforeFailure)
                beforeFailure();
            error = EStreamError(EStreamError::errOS, EIO, "input broke");
            return false;
        }
        size_t limit = failAt >= 0 ? static_cast<size_t>(failAt) : data.size();
        size_t n = std::min({static_cast<size_t>(length), static_cast<size_t>(chunk), limit - position});
        if (n == 0)
            return false;
        data.copy(static_cast<char*>(buffer), n, position);
        position += n;
        length = static_cast<int>(n);
        return true;
    }

    std::function<void()> beforeFailure;

private:
    std::string data;
    size_t position = 0;
    long failAt;
    int chunk;
};

// Collects what is written; with failAfter >= 0 it takes that many bytes and
// then fails (errOS, ENOSPC, "disk full"). onClose runs inside Close.
class CMemoryWrite : public CStreamWriteBase
{
public:
    explicit CMemoryWrite(long failAfter = -1) : failAfter(failAfter) {}

    bool Write(const void* bytes, int length) override
    {
        if (error.Failed()) {
            ++writesAfterFailure;
            return false;
        }
        const char* p = static_cast<const char*>(bytes);
        if (failAfter >= 0 && static_cast<long>(data.size()) + length > failAfter) {
            data.append(p, static_cast<size_t>(failAfter) - data.size());
            error = EStreamError(EStreamError::errOS, ENOSPC, "disk full");
            failed = true;
            return false;
        }
        data.append(p, static_cast<size_t>(length));
        return true;
    }

    bool Close() override
    {
        ++closeCount;
        if (onClose)
            onClose();
        return !error.Failed();
    }
    void Abort() override { ++abortCount; }

    std::string data;
    int closeCount = 0;
    int abortCount = 0;
    int writesAfterFailure = 0;
    std::atomic<bool> failed{false};  // for other threads to watch
    std::function<void()> onClose;

private:
    long failAfter;
};

// This process's open descriptors and what they refer to.
inline std::map<int, std::string> OpenDescriptors()
{
    std::map<int, std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd == own)
            continue;
        char target[4096];
        ssize_t n = readlinkat(own, entry->d_name, target, sizeof target);
        fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    }
    closedir(dir);
    return fds;
}

}  // namespace childtest
