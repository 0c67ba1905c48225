// In-memory read stream for the tar filter tests: odd chunking, injected
// failures, and cheap runs of filler for members of many gigabytes.
#pragma once

#include "Estring.h"
#include "StreamFilterReadTarRemove.h"
#include "StreamReadBase.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tartest {

// Delivers its bytes in pieces of at most chunk bytes (0: as asked). A
// filler run delivers its length without writing the buffer, and Skip
// passes it at once, so a member of 9 GiB costs nothing to test.
class CTarTestStream : public CStreamReadBase
{
public:
    explicit CTarTestStream(const std::string& data = std::string(), int chunk = 0) : chunk(chunk)
    {
        Append(data);
    }

    void Append(const std::string& data)
    {
        if (!data.empty())
            segments.push_back({data, 0});
        total += static_cast<long long>(data.size());
    }
    void AppendFiller(long long count)
    {
        segments.push_back({std::string(), count});
        total += count;
    }
    // Reading at or past offset fails with record; before it, a Read stops
    // short of offset.
    void FailAt(long long offset, const EStreamError& record)
    {
        failAt = offset;
        failure = record;
    }

    long long Position() const { return position; }
    long long Size() const { return total; }
    int ReadCalls() const { return readCalls; }
    int SkipCalls() const { return skipCalls; }

    bool Read(void* buffer, int& length) override
    {
        readCalls++;
        if (position >= failAt) {
            error = failure;
            return false;
        }
        if (position >= total)
            return false;
        long long n = length;
        if (chunk > 0)
            n = std::min<long long>(n, chunk);
        n = std::min(n, failAt - position);
        Locate();
        const TSegment& s = segments[segment];
        n = std::min(n, SegmentLength(s) - offset);
        if (s.filler == 0)
            memcpy(buffer, s.bytes.data() + offset, static_cast<size_t>(n));
        Advance(n);
        length = static_cast<int>(n);
        return true;
    }

    // Filler runs are passed at once; bytes go through Read like the base.
    bool Skip(long long count) override
    {
        skipCalls++;
        while (count > 0) {
            if (position >= failAt) {
                error = failure;
                return false;
            }
            if (position >= total)
                return false;
            Locate();
            const TSegment& s = segments[segment];
            long long n = std::min({count, SegmentLength(s) - offset, failAt - position});
            if (s.filler > 0) {
                Advance(n);
            } else {
                char scratch[4096];
                int piece = static_cast<int>(std::min<long long>(n, sizeof scratch));
                if (!Read(scratch, piece))
                    return false;
                n = piece;
            }
            count -= n;
        }
        return true;
    }

private:
    struct TSegment
    {
        std::string bytes;
        long long filler;
    };
    static long long SegmentLength(const TSegment& s)
    {
        return s.filler > 0 ? s.filler : static_cast<long long>(s.bytes.size());
    }
    // Moves segment/offset onto the segment that holds position.
    void Locate()
    {
        while (offset >= SegmentLength(segments[segment])) {
            offset -= SegmentLength(segments[segment]);
            segment++;
        }
    }
    void Advance(long long n)
    {
        position += n;
        offset += n;
    }

    std::vector<TSegment> segments;
    int chunk;
    size_t segment = 0;
    long long offset = 0;  // within segments[segment]
    long long position = 0;
    long long total = 0;
    long long failAt = (1LL << 62);
    EStreamError failure;
    int readCalls = 0;
    int skipCalls = 0;
};

// What reading a filter to its end gave.
struct TDrained
{
    std::string out;
    std::vector<int> lengths;  // of every true Read
    EStreamError error;
};

inline TDrained Drain(IStreamRead& stream, int bufferSize = 16384)
{
    TDrained r;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    for (;;) {
        int length = bufferSize;
        if (!stream.Read(buffer.data(), length))
            break;
        r.lengths.push_back(length);
        r.out.append(buffer.data(), static_cast<size_t>(length));
    }
    r.error = stream.GetReadError();
    return r;
}

// Reads data through a filter over a fresh stream with the given names.
struct TFilterRun
{
    FnStringCollection names;
    CTarTestStream input;
    CStreamFilterReadTarRemove filter;

    TFilterRun(const std::string& data, const std::vector<std::string>& drop, bool stopAtEnd = false,
               bool matchParents = true, int chunk = 0)
        : input(data, chunk), filter(&input, names, stopAtEnd, matchParents)
    {
        for (const std::string& n : drop)
            names.AddString(Estring(n.c_str()));
    }
};

}  // namespace tartest
