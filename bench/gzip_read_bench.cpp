// gzip_read_bench: the gzip readers over one file, in the tar filter's
// request size: zlib's, ISA-L's, and ISA-L's reporting runs of blocks to a
// map that only counts them. Prints the median wall time of each. For a
// file of one member it also times ISA-L walking every deflate block of it
// one at a time (CDeflateSeam's walk, each block made final for the while),
// the way that would give every block boundary exactly.
//
//   gzip_read_bench FILE.gz [RUNS [REPORT_EVERY]]
//
// REPORT_EVERY: the ISA-L reader's data between reported runs (default 1 MiB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <isa-l/igzip_lib.h>

#include "DeflateSeam.h"
#include "StreamReadFile.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterGzipIsal.h"

namespace {

// A map that counts the blocks reported to it and answers nothing.
class CCountingMap : public ISpliceMap
{
public:
    void AddBlock(const TSpliceBlock&) override { ++blocks; }
    void SetStreamDetail(int) override {}
    void EndOfBlocks() override {}
    void AddKept(long long, long long, long long) override {}
    bool FindRange(long long, TSpliceRange&, long long& nextStart) override
    {
        nextStart = 0;
        return false;
    }
    EFind FindBlock(long long, TSpliceBlock&) override { return findUnknown; }
    int StreamDetail(int fallback) override { return fallback; }
    void Release(long long, long long) override {}
    long long blocks = 0;
};

using TMaker = std::function<std::unique_ptr<IStreamReadFilter>(IStreamRead*, ISpliceMap*)>;

// Seconds to read path to its end through the reader made by make.
double TimeOne(const char* path, const TMaker& make, long long& bytes, long long& blocks)
{
    CStreamReadFile file{Estring(path)};
    CCountingMap map;
    std::unique_ptr<IStreamReadFilter> reader = make(&file, &map);
    std::vector<char> buffer(16384);
    bytes = 0;
    auto start = std::chrono::steady_clock::now();
    int n = static_cast<int>(buffer.size());
    while (reader->Read(buffer.data(), n) && n > 0) {
        bytes += n;
        n = static_cast<int>(buffer.size());
    }
    auto end = std::chrono::steady_clock::now();
    blocks = map.blocks;
    if (reader->GetReadError().Failed())
        std::fprintf(stderr, "read failed: %s\n", reader->GetReadError().message.str());
    return std::chrono::duration<double>(end - start).count();
}

// The median seconds CDeflateSeam takes to walk every block of the deflate
// stream of path's one member (from memory, data decoded beforehand); a
// negative number when path is not one member that walks to its end.
double TimeWalk(const char* path, int runs)
{
    std::vector<unsigned char> file;
    if (FILE* f = std::fopen(path, "rb")) {
        unsigned char piece[65536];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
            file.insert(file.end(), piece, piece + n);
        std::fclose(f);
    }
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->next_in = file.data();
    state->avail_in = static_cast<uint32_t>(file.size());
    isal_gzip_header header;
    isal_gzip_header_init(&header);
    if (file.size() < 18 || isal_read_gzip_header(state.get(), &header) != ISAL_DECOMP_OK)
        return -1;
    const size_t bodyStart = static_cast<size_t>(state->next_in - file.data());
    const size_t bodyLength = file.size() - 8 - bodyStart;
    std::vector<unsigned char> data(size_t{1} << 20);
    state->crc_flag = ISAL_DEFLATE;
    for (;;) {
        size_t done = state->total_out;
        state->next_out = data.data() + done;
        state->avail_out = static_cast<uint32_t>(data.size() - done);
        if (isal_inflate(state.get()) != ISAL_DECOMP_OK)
            return -1;
        if (state->block_state == ISAL_BLOCK_FINISH)
            break;
        if (state->avail_out > 0)
            return -1;
        data.resize(data.size() * 2);
    }
    data.resize(state->total_out);
    CDeflateSeam seam;
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        std::vector<unsigned char> body(file.begin() + static_cast<long>(bodyStart),
                                        file.begin() + static_cast<long>(bodyStart + bodyLength));
        body.resize(bodyLength + CDeflateSeam::room);
        size_t length = bodyLength;
        auto start = std::chrono::steady_clock::now();
        bool ok = seam.Open(body.data(), length, data.data(), data.size());
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok)
            return -1;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gzip_read_bench FILE.gz [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    long long every = argc > 3 ? std::atoll(argv[3]) : CStreamReadFilterGzipIsal::defaultReportEvery;
    struct TReader
    {
        const char* name;
        TMaker make;
    } readers[] = {
        {"zlib", [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterGzip>(in); }},
        {"zlib+map", [](IStreamRead* in, ISpliceMap* map) { return std::make_unique<CStreamReadFilterGzip>(in, map); }},
        {"isal", [](IStreamRead* in, ISpliceMap*) { return std::make_unique<CStreamReadFilterGzipIsal>(in); }},
        {"isal+map",
         [every](IStreamRead* in, ISpliceMap* map) {
             return std::make_unique<CStreamReadFilterGzipIsal>(in, map, every);
         }},
    };
    for (const TReader& reader : readers) {
        std::vector<double> times;
        long long bytes = 0;
        long long blocks = 0;
        for (int i = 0; i < runs; i++)
            times.push_back(TimeOne(argv[1], reader.make, bytes, blocks));
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf("%-9s median %.3f s  %.0f MB/s  %lld bytes  %lld blocks reported\n", reader.name, median,
                    static_cast<double>(bytes) / median / 1e6, bytes, blocks);
    }
    double walk = TimeWalk(argv[1], runs);
    if (walk >= 0)
        std::printf("isal walk median %.3f s  (every block alone, from memory)\n", walk);
    return 0;
}
