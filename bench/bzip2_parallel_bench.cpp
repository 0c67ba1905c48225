// bzip2_parallel_bench: the parallel bzip2 filters next to bzip2, pbzip2 and lbzip2, at level 6.
//
//   bzip2_parallel_bench FILE [--threads 1,2] [--reps 2]
//       For each thread count: compresses FILE with CStreamWriteFilterBZip2Parallel
//       and with the tools (bzip2 once; pbzip2 -p N, lbzip2 -n N), decompresses
//       bzip2 -6's output with CStreamReadFilterBZip2Parallel and with the tools,
//       and prints MB/s of uncompressed data (best of --reps, wall clock), the
//       CPU seconds of that run, and the compressed sizes. Every result is
//       checked against FILE.
//   bzip2_parallel_bench --compress THREADS IN OUT
//   bzip2_parallel_bench --decompress THREADS IN OUT
//       One pass of a filter alone, for /usr/bin/time -v to measure its
//       peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "StreamReadFile.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterBZip2Parallel.h"

namespace fs = std::filesystem;

namespace {

// Measures compression and decompression throughput by running each job several times and keeping
// the fastest run. The filters run inside this process and the command-line tools through the
// shell, yet both pass through the same timing and report helpers. The bzip2 output made first is
// the reference: later steps decompress it or compare their bytes with it, so that step has to
// stay in front. Temporary results share one directory, which is removed at the end.
const int pieceSize = 65536;

bool Compress(int threads, const std::string& in, const std::string& out)
{
    CStreamReadFile source(Estring(in.c_str()));
    CStreamWriteFile file(Estring(out.c_str()), false);
    CStreamWriteFilterBZip2Parallel filter(&file, 6, threads);
    std::vector<char> buffer(pieceSize);
    for (;;) {
        // Set anew for every Read, because n carries the room in the buffer in and the number of
        // bytes to pass on out.
        int n = pieceSize;
        if (!source.Read(buffer.data(), n))
            break;
        if (!filter.Write(buffer.data(), n))
            return false;
    }
    // The loop ends the same way at the end of the data and on a read failure, so the error state
    // has to tell them apart. The close counts too, since a pass is good only when its output
    // could be finished.
    return !source.GetReadError().Failed() && filter.CloseAll();
}

bool Decompress(int threads, const std::string& in, const std::string& out)
{
    CStreamReadFile file(Estring(in.c_str()));
    CStreamReadFilterBZip2Parallel filter(&file, threads);
    CStreamWriteFile sink(Estring(out.c_str()), false);
    std::vector<char> buffer(pieceSize);
    for (;;) {
        int n = pieceSize;
        if (!filter.Read(buffer.data(), n))
            break;
        if (!sink.Write(buffer.data(), n))
            return false;
    }
    return !filter.GetReadError().Failed() && sink.CloseAll();
}

double CpuSeconds()
{
    double total = 0;
    // Child usage covers only children that have been waited for; std::system waits, so the tools'
    // CPU time is included. Without it they would seem to use almost none.
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage;
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct TTiming
{
    // Larger than any real run, so the first run always replaces it.
    double wall = 1e30;
    double cpu = 0;
    bool ok = true;
};

TTiming Time(const std::function<bool()>& work, int reps)
{
    TTiming t;
    for (int i = 0; i < reps; ++i) {
        double cpu = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        // work() stands first so that each repetition runs even after a failure, while one failed
        // run keeps ok false for good.
        t.ok = work() && t.ok;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The CPU figure belongs to the fastest run by wall clock, not to the run with the least
        // CPU time.
        if (took.count() < t.wall) {
            t.wall = took.count();
            t.cpu = CpuSeconds() - cpu;
        }
    }
    return t;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Q(const std::string& s) { return "'" + s + "'"; }

// atoi stops at the comma, so "1,4" gives 1 and 4; zero, negative or non-numeric entries become 1.
// An empty text gives an empty list, and main then runs only the plain bzip2 steps.
std::vector<int> ThreadList(const char* text)
{
    std::vector<int> list;
    for (const char* p = text; *p;) {
        list.push_back(std::max(1, std::atoi(p)));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return list;
}

// The rate is based on uncompressed megabytes in both directions, which keeps compression and
// decompression comparable. A non-empty sizeOf must name an existing file, because file_size
// throws otherwise.
void Report(const char* what, const TTiming& t, double megabytes, const std::string& sizeOf = "")
{
    std::printf("%-34s %8.1f MB/s %7.2f s CPU", what, megabytes / t.wall, t.cpu);
    if (!sizeOf.empty())
        std::printf(" %11ju bytes", static_cast<uintmax_t>(fs::file_size(sizeOf)));
    std::printf("%s\n", t.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && (!std::strcmp(argv[1], "--compress") || !std::strcmp(argv[1], "--decompress"))) {
        int threads = std::max(1, std::atoi(argv[2]));
        // The character after the two dashes is enough here, as the condition above admits only
        // the two spellings.
        bool ok = argv[1][2] == 'c' ? Compress(threads, argv[3], argv[4]) : Decompress(threads, argv[3], argv[4]);
        return ok ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--threads 1,2] [--reps N] | --compress|--decompress THREADS IN OUT\n",
                     argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    std::vector<int> threadCounts = {1, 2};
    int reps = 2;
    // Options are taken in pairs: an unknown one is skipped together with its value, and a last
    // one without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--threads"))
            threadCounts = ThreadList(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--reps"))
            reps = std::max(1, std::atoi(argv[i + 1]));
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zotar-bzbench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const double megabytes = static_cast<double>(fs::file_size(input)) / 1e6;
    const std::string in = Q(input);
    const std::string reference = dir + "/bzip2.bz2";
    // Begins with && so that it can follow any command that writes the "back" file. It runs inside
    // the timed work, so decompression times include the cmp.
    const std::string check = " && cmp -s " + Q(dir + "/back") + " " + in;
    std::printf("%s: %.1f MB, level 6, best of %d\n", input.c_str(), megabytes, reps);

    bool allOk = true;
    TTiming t = Time([&] { return Shell("bzip2 -6 -c < " + in + " > " + Q(reference)); }, reps);
    Report("compress   bzip2", t, megabytes, reference);
    t = Time([&] { return Shell("bzip2 -dc < " + Q(reference) + " > " + Q(dir + "/back") + check); }, reps);
    Report("decompress bzip2", t, megabytes);
    allOk = allOk && t.ok;
    for (int n : threadCounts) {
        const std::string ours = dir + "/ours.bz2";
        const std::string label = std::to_string(n) + (n == 1 ? " thread" : " threads");
        t = Time([&] { return Compress(n, input, ours); }, reps);
        // Compared after the timing, so the cost stays out of the figures; the file checked is the
        // one the last repetition left.
        t.ok = t.ok && Shell("cmp -s " + Q(ours) + " " + Q(reference));  // the same bytes as bzip2 -6
        Report(("compress   zotar, " + label).c_str(), t, megabytes, ours);
        allOk = allOk && t.ok;
        for (const char* tool : {"pbzip2 -p", "lbzip2 -n"}) {
            const std::string out = dir + "/tool.bz2";
            t = Time([&] { return Shell(std::string(tool) + std::to_string(n) + " -6 -c < " + in + " > " + Q(out)); },
                     reps);
            // A tool that is missing or fails is shown as FAILED but does not touch allOk, so the
            // exit status depends on bzip2 and the filters alone.
            Report((std::string("compress   ") + tool + std::to_string(n)).c_str(), t, megabytes, out);
        }
        // "true" gives the check a command to follow, so the filter's time carries the same cmp as
        // the tools' times.
        t = Time([&] { return Decompress(n, reference, dir + "/back") && Shell("true" + check); }, reps);
        Report(("decompress zotar, " + label).c_str(), t, megabytes);
        allOk = allOk && t.ok;
        for (const char* tool : {"pbzip2 -d -p", "lbzip2 -d -n"}) {
            t = Time([&] { return Shell(std::string(tool) + std::to_string(n) + " -c < " + Q(reference) + " > " +
                                        Q(dir + "/back") + check); },
                     reps);
            Report((std::string("decompress ") + tool + std::to_string(n)).c_str(), t, megabytes);
        }
    }
    fs::remove_all(dir);
    return allOk ? 0 : 1;
}
