// Fuzz target: the splicing compressors. Random data is compressed into an
// old archive, random runs of it are kept (and random new bytes appended),
// and the spliced output must decode, as one member or stream, to exactly
// the kept data.
//
// Input layout: byte 0 chooses the format (value % 3: gzip, bzip2, xz) and
// how the old archive is cut into blocks (value / 3); byte 1 is the number
// n of edit steps; then n steps of two bytes (the low bit of the first
// says keep or drop, the rest with the second byte a length); the rest is
// the data, stretched to a few hundred kilobytes by repeating it with a
// changing twist, so that bzip2 sees several blocks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "../common/SpliceHarness.h"

using namespace splicetest;

namespace {

std::string Stretch(const uint8_t* data, size_t size, size_t target)
{
    std::string out;
    if (size == 0)
        return out;
    for (size_t round = 0; out.size() < target; round++)
        for (size_t i = 0; i < size && out.size() < target; i++)
            out += static_cast<char>(data[i] ^ static_cast<uint8_t>(round * 31 % 7));
    return out;
}

std::string MakeOld(int format, int cut, const std::string& data)
{
    switch (format) {
    case 0:
        if (cut % 3 == 0)
            return MakeGzip(data, 1 + cut % 9, 0, Z_NO_FLUSH, 1 + cut % 2);
        return MakeGzip(data, 6, 4096u << (cut % 4), cut % 3 == 1 ? Z_SYNC_FLUSH : Z_FULL_FLUSH, 1);
    case 1:
        return MakeBZip2(data, 1, 1 + cut % 2);
    default:
        return MakeXz(data, 4096u << (cut % 4), cut % 2 ? LZMA_CHECK_CRC32 : LZMA_CHECK_CRC64, 1 + cut % 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 2)
        return 0;
    int format = input[0] % 3;
    int cut = input[0] / 3;
    size_t steps = input[1];
    size_t pos = 2;
    std::vector<std::pair<bool, long long>> edit;
    for (size_t i = 0; i < steps && pos + 1 < size; i++, pos += 2)
        edit.push_back({(input[pos] & 1) != 0, ((input[pos] >> 1) | (input[pos + 1] << 7)) * 61LL + 1});
    std::string data = Stretch(input + pos, size - pos, 300000);
    if (data.empty())
        return 0;
    std::string old = MakeOld(format, cut, data);

    // The old archive lives in a memory file that both the reader and the
    // copier open by name, as they would open the archive.
    int fd = memfd_create("old", 0);
    if (fd < 0 || write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size()))
        __builtin_trap();
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::vector<TKeep> keep;
    long long at = 0;
    for (auto [kept, length] : edit) {
        if (kept)
            keep.push_back({at, length});
        at += length;
    }
    if (edit.empty())
        keep.push_back({0, static_cast<long long>(data.size())});
    std::string tail = steps % 5 == 0 ? data.substr(0, data.size() % 5000) : "";
    const TSpliceFormat* formats[] = {&kGzipSplice, &kBZip2Splice, &kXzSplice};
    TSpliceResult r = RunSplice(*formats[format], path, keep, tail, 1 + (cut * 977) % 20000);
    close(fd);
    std::string decoded;
    if (!r.readOk || !r.writeOk || !formats[format]->decodeOne(r.output, decoded) || decoded != r.expected) {
        fprintf(stderr, "splice mismatch: format %d read %d write %d (%s), %zu decoded, %zu expected\n", format,
                r.readOk, r.writeOk, r.message.c_str(), decoded.size(), r.expected.size());
        __builtin_trap();
    }
    return 0;
}
