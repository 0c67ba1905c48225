// Helpers of the fault tests: reproducible file contents and the limits
// under which zotar is run on hostile input.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// A small reproducible generator (xorshift64*), so that every run of a
// fault test builds the same files and meets the same faults.
class TestRandom
{
public:
    explicit TestRandom(uint64_t seed) : state(seed ? seed : 0x9e3779b97f4a7c15ULL) {}

    uint64_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1dULL;
    }

    // A number in 0..limit-1.
    uint64_t Below(uint64_t limit) { return Next() % limit; }

    // Incompressible bytes: the compressed size is about the plain size.
    std::string Bytes(size_t n)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; i++)
            s[i] = static_cast<char>(Next() >> 56);
        return s;
    }

    // About n bytes of the kind of data backups hold: log lines, prose from a
    // small vocabulary and now and then an incompressible run, so that the
    // compressors meet both easy and hard input.
    std::string MixedText(size_t n)
    {
        static const char* const words[] = {
            "archive", "member", "stream", "block",  "header", "buffer", "filter", "thread",
            "offset",  "record", "backup", "server", "client", "status", "signal", "window",
            "deflate", "select", "commit", "branch", "kernel", "socket", "cursor", "engine"};
        std::string s;
        s.reserve(n + 8192);
        for (uint64_t line = 0; s.size() < n; line++) {
            uint64_t kind = Below(1000);
            if (kind < 3) {
                s += Bytes(1024 + Below(3072));
            } else if (kind < 550) {
                s += std::to_string(1600000000 + line * 3) + " INFO worker-" + std::to_string(line % 7) +
                     " request " + std::to_string(line * 31 % 100003) + " served in " +
                     std::to_string(Below(250)) + " ms\n";
            } else {
                for (int w = 0; w < 10; w++) {
                    s += words[Below(sizeof words / sizeof words[0])];
                    s += w == 9 ? '\n' : ' ';
                }
            }
        }
        return s;
    }

private:
    uint64_t state;
};

// Shell words to put before zotar on hostile input: no run may take longer
// than 20 seconds, and outside the sanitizer build none may use more than
// 1 GiB of address space (ASan reserves far more than that up front).
inline std::string HostileRunLimits()
{
#ifdef ZOTAR_SANITIZED
    return "timeout 20";
#else
    return "ulimit -v 1048576 && timeout 20";
#endif
}

// The status `timeout` gives when it had to stop the command.
const int kTimedOutStatus = 124;

}  // namespace cli
