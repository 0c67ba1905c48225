// gzip_deflate_bench: libdeflate on independent chunks against zlib's one
// deflate stream, to choose CDeflateChunkEncoder's chunk size and levels.
//
//   gzip_deflate_bench FILE...
//
// For each file, single-threaded:
//   - zlib's size and speed for one raw deflate stream at levels 1-9 (what
//     gzip -N makes, less the 18 bytes of header and trailer);
//   - libdeflate's size and speed at levels 1-9 with the data cut into
//     independent chunks of 512 KiB, 1 MiB and 2 MiB, each but the last
//     opened by CDeflateSeam (an ISA-L decode of the chunk), whose share of
//     the time is shown apart;
//   - the lowest libdeflate level whose 1 MiB chunks stay at or below zlib
//     at each level, beside the one CDeflateChunkEncoder uses;
//   - CDeflateChunkEncoder itself on one thread at gzip levels 1, 6 and 9.
// Sizes are exact; times are CPU time (the thread's, the process's for the
// encoder, whose work runs on a worker), which load on the machine hardly
// changes.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "DeflateChunkEncoder.h"
#include "DeflateSeam.h"

namespace {

double CpuSeconds(clockid_t clock, const std::function<void()>& work)
{
    timespec start{}, end{};
    clock_gettime(clock, &start);
    work();
    clock_gettime(clock, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
}

double ThreadSeconds(const std::function<void()>& work) { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID, work); }

size_t ZlibSize(const std::string& data, int level)
{
    z_stream z{};
    (void)deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(1 << 20);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    size_t total = 0;
    int status;
    do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = deflate(&z, Z_FINISH);
        total += out.size() - z.avail_out;
    } while (status == Z_OK);
    (void)deflateEnd(&z);
    return total;
}

struct TChunked
{
    size_t size = 0;
    double compress = 0;  // seconds
    double seam = 0;
};

TChunked Chunked(const std::string& data, size_t chunk, int level)
{
    TChunked r;
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    CDeflateSeam seam;
    std::vector<unsigned char> out(libdeflate_deflate_compress_bound(c, chunk) + CDeflateSeam::room);
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
        const size_t n = std::min(chunk, data.size() - pos);
        size_t length = 0;
        r.compress += ThreadSeconds([&] { length = libdeflate_deflate_compress(c, data.data() + pos, n, out.data(), out.size()); });
        if (pos + n < data.size())
            r.seam += ThreadSeconds([&] {
                if (!seam.Open(out.data(), length, reinterpret_cast<const unsigned char*>(data.data()) + pos, n))
                    std::fprintf(stderr, "seam failed\n");
            });
        r.size += length;
    }
    libdeflate_free_compressor(c);
    return r;
}

double MBs(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

void Bench(const std::string& name, const std::string& data)
{
    std::printf("== %s: %zu bytes\n", name.c_str(), data.size());
    size_t zlib[10] = {};
    for (int level = 1; level <= 9; ++level) {
        double t = ThreadSeconds([&] { zlib[level] = ZlibSize(data, level); });
        std::printf("zlib -%d one stream: %zu bytes, %.1f MB/s\n", level, zlib[level], MBs(data.size(), t));
    }
    const size_t chunks[] = {512 * 1024, 1024 * 1024, 2048 * 1024};
    size_t atMiB[10] = {};
    for (size_t chunk : chunks) {
        for (int level = 1; level <= 9; ++level) {
            TChunked r = Chunked(data, chunk, level);
            if (chunk == 1024 * 1024)
                atMiB[level] = r.size;
            std::printf("libdeflate -%d, %4zu KiB chunks: %zu bytes (%+.2f%% vs zlib -%d, %+.2f%% vs zlib -6), "
                        "%.1f MB/s with the seam (seam %.1f%% of it)\n",
                        level, chunk / 1024, r.size, 100.0 * (double(r.size) / double(zlib[level]) - 1), level,
                        100.0 * (double(r.size) / double(zlib[6]) - 1), MBs(data.size(), r.compress + r.seam),
                        100.0 * r.seam / (r.compress + r.seam));
        }
    }
    for (int level = 1; level <= 9; ++level) {
        int lowest = 0;
        for (int l = 1; l <= 9 && lowest == 0; ++l)
            lowest = atMiB[l] <= zlib[level] ? l : 0;
        std::printf("gzip -%d: lowest libdeflate level at or below zlib: %d; the encoder uses %d\n", level, lowest,
                    CDeflateChunkEncoder::LibdeflateLevel(level));
    }
    for (int level : {1, 6, 9}) {
        size_t size = 0;
        double t = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID, [&] {
            CDeflateChunkEncoder encoder(level, 1);
            auto sink = [&size](const unsigned char*, size_t n) { return size += n, true; };
            (void)encoder.Begin(nullptr, 0, 0, 0);
            (void)encoder.Add(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sink);
            (void)encoder.End(true, sink);
        });
        std::printf("CDeflateChunkEncoder gzip -%d, 1 thread: %zu bytes (%+.2f%% vs zlib -%d), %.1f MB/s "
                    "of the process's CPU time\n",
                    level, size, 100.0 * (double(size) / double(zlib[level]) - 1), level, MBs(data.size(), t));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Bench(argv[i], data);
    }
    return 0;
}
