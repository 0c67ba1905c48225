// compress_bench: throughput of zotar's compression filters next to the
// command-line gzip, bzip2 and xz on the same data, with the ratios.
//
// The data (32 MiB by default) is text from /usr/include with stretches of
// random bytes, the mix an archive of sources with a few binaries gives.
// Each side does the same work at level 6: zotar's filter writes through
// CStreamWriteFile to a file and reads through CStreamReadFile from one; the
// tool is run on files through popen. Decompression reads the tool's output
// on both sides. Each figure is the best of --reps runs (default 2).
// Ratios are zotar throughput / tool throughput: above 1 zotar is faster.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "StreamReadFile.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterXz.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterBZip2Parallel.h"
#include "StreamWriteFilterXz.h"
#include "common/StreamWriteFilterGzip.h"

namespace fs = std::filesystem;

namespace {

struct TFormat
{
    const char* name;
    const char* compress;    // tool command line, reads stdin, writes stdout
    const char* decompress;
    std::function<std::unique_ptr<IStreamWriteFilter>(IStreamWrite*)> writer;
    std::function<std::unique_ptr<IStreamReadFilter>(IStreamRead*)> reader;
};

const int pieceSize = 16384;  // the copy buffer of a delete

double Seconds(const std::function<bool()>& work, int reps, bool& ok)
{
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        auto start = std::chrono::steady_clock::now();
        ok = work() && ok;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

bool RunTool(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    while (std::fread(buf, 1, sizeof buf, p) > 0) {
    }
    return pclose(p) == 0;
}

bool OurCompress(const TFormat& f, const std::string& data, const std::string& path)
{
    CStreamWriteFile file(Estring(path.c_str()), false);
    auto filter = f.writer(&file);
    for (size_t pos = 0; pos < data.size(); pos += pieceSize) {
        int n = static_cast<int>(std::min<size_t>(pieceSize, data.size() - pos));
        if (!filter->Write(data.data() + pos, n))
            return false;
    }
    return filter->CloseAll();
}

bool OurDecompress(const TFormat& f, const std::string& path, size_t expected)
{
    CStreamReadFile file(Estring(path.c_str()));
    auto filter = f.reader(&file);
    std::vector<char> buffer(pieceSize);
    size_t total = 0;
    for (;;) {
        int n = pieceSize;
        if (!filter->Read(buffer.data(), n))
            break;
        total += static_cast<size_t>(n);
    }
    return !filter->GetReadError().Failed() && total == expected;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv)
{
    size_t mib = 32;
    int reps = 2;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mib") && i + 1 < argc)
            mib = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--mib N] [--reps N]\n", argv[0]);
            return 2;
        }
    }

    const TFormat formats[] = {
        {"gzip", "gzip -6 -c", "gzip -dc",
         [](IStreamWrite* o) { return std::unique_ptr<IStreamWriteFilter>(new CStreamWriteFilterGzip(o, 6)); },
         [](IStreamRead* i) { return std::unique_ptr<IStreamReadFilter>(new CStreamReadFilterGzip(i)); }},
        {"bzip2", "bzip2 -6 -c", "bzip2 -dc",
         [](IStreamWrite* o) {
             return std::unique_ptr<IStreamWriteFilter>(new CStreamWriteFilterBZip2Parallel(o, 6, 1));
         },
         [](IStreamRead* i) { return std::unique_ptr<IStreamReadFilter>(new CStreamReadFilterBZip2Parallel(i, 1)); }},
        {"xz", "xz -6 -T1 -c", "xz -dc -T1",
         [](IStreamWrite* o) { return std::unique_ptr<IStreamWriteFilter>(new CStreamWriteFilterXz(o, 6)); },
         [](IStreamRead* i) { return std::unique_ptr<IStreamReadFilter>(new CStreamReadFilterXz(i)); }},
    };

    char pattern[] = "/tmp/zotar-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string data = MakeBenchData(mib << 20);
    const std::string plain = dir + "/data";
    std::ofstream(plain, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    const double megabytes = static_cast<double>(data.size()) / 1e6;

    std::printf("%zu MiB of mixed data, level 6, best of %d; MB/s of uncompressed data; ratio = zotar/tool\n",
                mib, reps);
    std::printf("%-6s %-10s %9s %9s %7s   %11s %11s\n", "format", "direction", "zotar", "tool", "ratio", "zotar size",
                "tool size");
    bool allOk = true;
    for (const TFormat& f : formats) {
        const std::string ours = dir + "/ours." + f.name;
        const std::string theirs = dir + "/tool." + f.name;
        bool ok = true;
        double oc = Seconds([&] { return OurCompress(f, data, ours); }, reps, ok);
        double tc = Seconds([&] { return RunTool(std::string(f.compress) + " < " + Q(plain) + " > " + Q(theirs)); },
                            reps, ok);
        double od = Seconds([&] { return OurDecompress(f, theirs, data.size()); }, reps, ok);
        double td = Seconds([&] { return RunTool(std::string(f.decompress) + " < " + Q(theirs) + " > /dev/null"); },
                            reps, ok);
        // Our output must be what the tool reads back.
        ok = RunTool(std::string(f.decompress) + " < " + Q(ours) + " | cmp -s - " + Q(plain)) && ok;
        std::printf("%-6s %-10s %9.1f %9.1f %7.2f   %11ju %11ju\n", f.name, "compress", megabytes / oc,
                    megabytes / tc, tc / oc, static_cast<uintmax_t>(fs::file_size(ours)),
                    static_cast<uintmax_t>(fs::file_size(theirs)));
        std::printf("%-6s %-10s %9.1f %9.1f %7.2f%s\n", f.name, "decompress", megabytes / od, megabytes / td, td / od,
                    ok ? "" : "   FAILED: a run did not complete or the data differ");
        std::fflush(stdout);
        allOk = allOk && ok;
    }
    fs::remove_all(dir);
    return allOk ? 0 : 1;
}
