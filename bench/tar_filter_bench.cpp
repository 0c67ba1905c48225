// Throughput of the tar member-removal filter over an in-memory tar stream,
// beside a plain copy of the same bytes through a trivial memory stream.
#include "StreamFilterReadTarRemove.h"
#include "StreamReadBase.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kBuffer = 16384;  // what the delete operation asks for a call
const int kRuns = 5;        // the best of these counts

// Delivers a byte array; Skip is the base's (read and discard), as for the
// decompressing filters the tar filter sits on in zotar.
class CMemoryStream : public CStreamReadBase
{
public:
    CMemoryStream(const char* data, size_t size) : data(data), left(size) {}
    bool Read(void* buffer, int& length) override
    {
        if (left == 0)
            return false;
        size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
        memcpy(buffer, data, n);
        data += n;
        left -= n;
        length = static_cast<int>(n);
        return true;
    }

private:
    const char* data;
    size_t left;
};

void Octal(char* field, int width, unsigned long long value)
{
    field[width - 1] = '\0';
    for (int i = width - 2; i >= 0; i--, value >>= 3)
        field[i] = static_cast<char>('0' + (value & 7));
}

// The header's checksum, which the filter verifies.
void SetChecksum(char* header)
{
    memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; i++)
        sum += static_cast<unsigned char>(header[i]);
    Octal(header + 148, 7, sum);
}

// count members of size bytes each, named m0, m1, ...; two end blocks.
std::string MakeArchive(int count, size_t size)
{
    const size_t padded = (size + 511) / 512 * 512;
    std::string archive;
    archive.reserve(static_cast<size_t>(count) * (512 + padded) + 1024);
    for (int i = 0; i < count; i++) {
        char header[512] = {};
        snprintf(header, 100, "m%d", i);
        Octal(header + 124, 12, size);
        header[156] = '0';
        memcpy(header + 257, "ustar\0" "00", 8);
        SetChecksum(header);
        archive.append(header, 512);
        size_t at = archive.size();
        archive.resize(at + padded, '\0');
        memset(&archive[at], 'a' + i % 26, size);
    }
    archive.append(1024, '\0');
    return archive;
}

// Bytes of output and a checksum, so that nothing is optimised away.
struct TResult
{
    long long bytes = 0;
    unsigned sum = 0;
};

TResult Drain(IStreamRead& stream)
{
    static char buffer[kBuffer];
    TResult r;
    for (;;) {
        int length = kBuffer;
        if (!stream.Read(buffer, length))
            break;
        r.bytes += length;
        if (length > 0)
            r.sum += static_cast<unsigned char>(buffer[length - 1]);
    }
    return r;
}

template <class F>
double BestSeconds(F run)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; i++) {
        auto start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best)
            best = took.count();
    }
    return best;
}

// Prints the figures of one archive shape; false when an output was wrong.
bool Measure(const char* label, int count, size_t size)
{
    const std::string archive = MakeArchive(count, size);
    const double mib = static_cast<double>(archive.size()) / (1024.0 * 1024.0);
    TResult copied, kept, dropped;

    double copy = BestSeconds([&] {
        CMemoryStream input(archive.data(), archive.size());
        copied = Drain(input);
    });
    FnStringCollection none;
    double keep = BestSeconds([&] {
        CMemoryStream input(archive.data(), archive.size());
        CStreamFilterReadTarRemove filter(&input, none, false, true);
        kept = Drain(filter);
    });
    // The same number of names, none in the archive: the lookups of the
    // drop run without the dropping.
    FnStringCollection others;
    for (int i = 0; i < count; i += 2)
        others.AddString(esprintf("m%d", count + i));
    TResult keptLookingUp;
    double lookup = BestSeconds([&] {
        CMemoryStream input(archive.data(), archive.size());
        CStreamFilterReadTarRemove filter(&input, others, false, true);
        keptLookingUp = Drain(filter);
    });
    FnStringCollection half;
    for (int i = 0; i < count; i += 2)
        half.AddString(esprintf("m%d", i));
    double drop = BestSeconds([&] {
        CMemoryStream input(archive.data(), archive.size());
        CStreamFilterReadTarRemove filter(&input, half, false, true);
        dropped = Drain(filter);
    });

    const long long droppedBytes = (count + 1) / 2 * static_cast<long long>(512 + (size + 511) / 512 * 512);
    const bool sane = copied.bytes == static_cast<long long>(archive.size()) && kept.bytes == copied.bytes &&
                      kept.sum == copied.sum && keptLookingUp.bytes == copied.bytes &&
                      dropped.bytes == copied.bytes - droppedBytes;
    if (!sane)
        printf("%s: UNEXPECTED OUTPUT (copy %lld, keep %lld, drop %lld bytes)\n", label, copied.bytes, kept.bytes,
               dropped.bytes);
    printf("%s, %.1f MiB of tar\n", label, mib);
    printf("  plain copy                      %8.0f MiB/s\n", mib / copy);
    printf("  filter, keep all, no names      %8.0f MiB/s  %.2f of copy\n", mib / keep, copy / keep);
    printf("  filter, keep all, %6d names  %8.0f MiB/s  %.2f of copy\n", half.GetCount(), mib / lookup, copy / lookup);
    printf("  filter, drop half (%6d names) %8.0f MiB/s  %.2f of copy, %.2f of keep with as many names\n",
           half.GetCount(), mib / drop, copy / drop, lookup / drop);
    return sane;
}

}  // namespace

int main()
{
    printf("tar filter over an in-memory tar stream, %d-byte reads, best of %d runs\n", kBuffer, kRuns);
    bool sane = Measure("4 members of 64 MiB", 4, 64u << 20);
    sane = Measure("100000 members of 100 bytes", 100000, 100) && sane;
    return sane ? 0 : 1;
}
