// CBZip2LastStream: the last stream start, confirmed by decoding it.
#include "BZip2LastStream.h"

#include <algorithm>
#include <cstring>

#include "BZip2PieceEncoder.h"

namespace {

constexpr size_t startBytes = 10;  // "BZh", the digit, a 6-byte magic
constexpr unsigned char blockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char endMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// The window read from the file's end starts at this and grows fourfold.
constexpr long long firstWindow = 1LL << 20;

bool StreamStartsAt(const unsigned char* p)
{
    return p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9' &&
           (memcmp(p + 4, blockMagic, 6) == 0 || memcmp(p + 4, endMagic, 6) == 0);
}

// Bytes a stream that decodes to limit bytes can take at the most: every
// compressed block is under 1% larger than its data (libbz2's bound).
long long MaxStreamBytes(uint64_t limit)
{
    return static_cast<long long>(std::min<uint64_t>(limit + limit / 50 + 1024, uint64_t{1} << 40));
}

}  // namespace

int CBZip2LastStream::Find(CFileReadAt& file, long long fileLength, uint64_t limit, const unsigned char* prefix,
                    size_t prefixLength, long long& start,
                           std::vector<unsigned char>& decoded, bool& found)
{
    found = false;
    const long long reach = std::min(fileLength, MaxStreamBytes(limit));
    std::vector<unsigned char> window;
    long long searched = 0;  // bytes at the end already searched for a start
    for (long long size = std::min(reach, firstWindow); searched < reach; size = std::min(reach, size * 4)) {
        window.resize(static_cast<size_t>(size));
        if (int rc = file.ReadAt(window.data(), size, fileLength - size))
            return rc;
        // The last start in the part not searched yet decides: the stream
        // there ends the file, or no stream of the kind sought does.
        for (long long at = size - searched; at-- > 0;) {
            if (static_cast<size_t>(size - at) < startBytes || !StreamStartsAt(window.data() + at))
                continue;
            start = fileLength - size + at;
            found = CBZip2PieceEncoder::DecodeStream(window.data() + at, static_cast<size_t>(size - at), limit,
                                                     decoded, prefix, prefixLength);
            return 0;
        }
        searched = size;
    }
    return 0;
}
