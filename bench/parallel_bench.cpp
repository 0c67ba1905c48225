// parallel_bench: the multi-threaded gzip, xz and zstd writers on 1 and 2
// threads (Google Benchmark), and a one-shot measurement of size, time and
// peak memory for one format, thread count and block size.
//
//   parallel_bench [benchmark flags]           32 MiB of mixed data in memory
//   parallel_bench --measure FORMAT THREADS IN OUT [UNIT] [--read]
//       compresses the file IN into OUT (or with --read decompresses IN into
//       OUT) streaming in 64 KiB pieces, so that the peak resident memory
//       printed is the codec's own; FORMAT gzip, xz or zstd; UNIT the xz
//       block or zstd frame size in bytes (0 or absent: the default).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchData.h"
#include "StreamReadFile.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterZstd.h"
#include "StreamWriteBase.h"
#include "StreamWriteFile.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterZstd.h"

#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>
// Defined only where the library's header is found, so that a build without the library still has
// the measuring mode; it guards the null sink, the benchmarks and their start in main.
#define ZOTAR_HAVE_BENCHMARK 1
#endif

namespace {

const int pieceSize = 65536;

// A unit of 0 selects the format's default size; gzip ignores unit altogether. An unknown format
// gives null, which the caller must test before use.
std::unique_ptr<IStreamWriteFilter> MakeWriter(const std::string& format, IStreamWrite* out, int threads,
                                               uint64_t unit)
{
    if (format == "gzip")
        return std::make_unique<CStreamWriteFilterGzipParallel>(out, 6, threads);
    if (format == "xz")
        return std::make_unique<CStreamWriteFilterXz>(out, 6, threads,
                                                      unit ? unit : CStreamWriteFilterXz::defaultBlockSize);
    if (format == "zstd")
        return std::make_unique<CStreamWriteFilterZstd>(out, 3, threads,
                                                        unit ? unit : CStreamWriteFilterZstd::defaultFrameSize);
    return nullptr;
}

// The thread count reaches the xz reader alone, so for gzip and zstd the printed count does not
// affect decompression.
std::unique_ptr<IStreamReadFilter> MakeReader(const std::string& format, IStreamRead* in, int threads)
{
    if (format == "gzip")
        return std::make_unique<CStreamReadFilterGzip>(in);
    if (format == "xz")
        return std::make_unique<CStreamReadFilterXz>(in, threads);
    if (format == "zstd")
        return std::make_unique<CStreamReadFilterZstd>(in);
    return nullptr;
}

// Copies from to to in pieces; false with a message when a side fails.
bool Copy(IStreamRead& from, IStreamWrite& to)
{
    std::unique_ptr<char[]> buffer(new char[pieceSize]);
    for (;;) {
        // Read takes the capacity in n and returns the count in it, so n is set afresh on every
        // pass; otherwise one short read of 100 bytes would shrink the following requests to 100.
        int n = pieceSize;
        if (!from.Read(buffer.get(), n))
            break;
        if (!to.Write(buffer.get(), n)) {
            std::fprintf(stderr, "write: %s\n", to.GetWriteError().message.str());
            return false;
        }
    }
    // Read returns false at the end of the data as well as on failure; only the error state tells
    // them apart.
    if (from.GetReadError().Failed()) {
        std::fprintf(stderr, "read: %s\n", from.GetReadError().message.str());
        return false;
    }
    // A compressor still holds data until it is closed, so the output is complete only once this
    // succeeds.
    if (!to.CloseAll()) {
        std::fprintf(stderr, "close: %s\n", to.GetWriteError().message.str());
        return false;
    }
    return true;
}

int Measure(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s --measure FORMAT THREADS IN OUT [UNIT] [--read]\n", argv[0]);
        return 2;
    }
    const std::string format = argv[2];
    const int threads = std::atoi(argv[3]);
    // With UNIT left out, --read lands in argv[6] and must not be parsed as a number: "--measure
    // xz 2 in out --read" gives unit 0 and read true.
    const uint64_t unit = argc > 6 && std::strcmp(argv[6], "--read") != 0 ? std::strtoull(argv[6], nullptr, 10) : 0;
    const bool read = std::strcmp(argv[argc - 1], "--read") == 0;
    auto start = std::chrono::steady_clock::now();
    // The inner block destroys the filter first, then the files it points to, all before the clock
    // is read and the output's size is taken.
    bool ok;
    {
        CStreamReadFile in{Estring(argv[4])};
        CStreamWriteFile out(Estring(argv[5]), false);
        if (read) {
            auto filter = MakeReader(format, &in, threads);
            ok = filter && Copy(*filter, out);
        } else {
            auto filter = MakeWriter(format, &out, threads, unit);
            ok = filter && Copy(in, *filter);
        }
    }
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    rusage usage{};
    // RUSAGE_SELF sums all threads of the process, so two busy threads can show about twice as
    // much CPU time as wall time.
    getrusage(RUSAGE_SELF, &usage);
    // Microseconds need no carry: 1.7 s user and 0.5 s system add up as 1 + 1200000 / 1e6 = 2.2 s.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, so 204800 prints as 200.0 MiB.
    std::printf("%s %s threads %d unit %ju: output %ju bytes, %.2f s wall, %.2f s cpu, peak RSS %.1f MiB\n",
                format.c_str(), read ? "read" : "write", threads, static_cast<uintmax_t>(unit),
                static_cast<uintmax_t>(std::filesystem::file_size(argv[5])), wall.count(), cpu,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return ok ? 0 : 1;
}

#ifdef ZOTAR_HAVE_BENCHMARK
// Counts what is written and drops it.
class CNullWrite : public CStreamWriteBase
{
public:
    bool Write(const void*, int length) override
    {
        written += static_cast<size_t>(length);
        return true;
    }
    bool Close() override { return true; }
    void Abort() override {}
    size_t written = 0;
};

const std::string& BenchData()
{
    // Built once at the first call and shared by all benchmarks; BM_Write calls this before its
    // loop, which keeps the generation out of the timing.
    static const std::string data = MakeBenchData(32u << 20);
    return data;
}

void BM_Write(benchmark::State& state, const char* format)
{
    const std::string& data = BenchData();
    const int threads = static_cast<int>(state.range(0));
    size_t compressed = 0;
    // Each pass makes and destroys its own sink and writer, so the time includes starting and
    // ending the writer, and written starts from 0.
    for (auto _ : state) {
        CNullWrite out;
        auto filter = MakeWriter(format, &out, threads, 0);
        for (size_t pos = 0; pos < data.size(); pos += pieceSize)
            filter->Write(data.data() + pos, static_cast<int>(std::min<size_t>(pieceSize, data.size() - pos)));
        if (!filter->Close())
            state.SkipWithError("compression failed");
        // Read after Close, when the last output has reached the sink.
        compressed = out.written;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    // Compressed over original size, so smaller is better: 8 MiB from 32 MiB gives 0.25.
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(data.size());
}

// Arg is the thread count that BM_Write reads as range(0). Real time is used because CPU time of
// the benchmark's own thread would leave out work done on other threads.
BENCHMARK_CAPTURE(BM_Write, gzip, "gzip")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, xz, "xz")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Write, zstd, "zstd")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv)
{
    // Tested before the library sees the arguments; this path also never builds the benchmark
    // data, which would add to the peak memory.
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0)
        return Measure(argc, argv);
#ifdef ZOTAR_HAVE_BENCHMARK
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
#else
    std::fprintf(stderr, "built without Google Benchmark; only --measure works\n");
    return 2;
#endif
}
