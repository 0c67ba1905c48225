// Small helpers shared by the test programs: temporary directories, whole
// files, and running shell commands with their output captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir
{
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zotar-test-XXXXXX";
        char* made = mkdtemp(pattern.data());
        dir = made ? made : "";
    }
    ~TempDir()
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct CommandResult
{
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out;  // standard output
};

// Runs a command through /bin/sh; standard error goes where the command
// line sends it (append 2>&1 to capture it with the output).
inline CommandResult Run(const std::string& command)
{
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Words at random from seed: text that compresses, and differs from seed
// to seed.
inline std::string WordText(size_t length, unsigned seed)
{
    static const char* const words[] = {"index ", "piece ", "member ", "gzip ", "frame ", "tar\n", "zotar ", "block "};
    std::string out;
    while (out.size() < length) {
        seed = seed * 1103515245u + 12345u;
        out += words[(seed >> 16) % 8];
    }
    out.resize(length);
    return out;
}

// Single-quotes s for /bin/sh.
inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace testutil
