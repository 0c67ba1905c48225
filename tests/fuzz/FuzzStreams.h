// In-memory streams for the fuzz targets: fuzzer-chosen chunking, a cheap
// run of filler after the bytes, an injected read failure, and a cap on how
// much a decompressor may produce.
#pragma once

#include "StreamReadBase.h"
#include "StreamReadFilterBase.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzzsupport {

// Reads its bytes, then fillerLength copies of fillByte, in pieces that a
// schedule of bytes chooses (cycled): 0 delivers nothing (never twice in a
// row, so that the stream always progresses), 1..127 that many bytes,
// 128..255 a multiple of 512 plus one. An empty schedule delivers what is
// asked. Reading at or past failAt fails with an errOS record.
class CFuzzMemoryStream : public CStreamReadBase
{
public:
    static constexpr int failCode = 5;  // EIO
    static constexpr const char* failMessage = "Input/output error (5)";

    CFuzzMemoryStream(const uint8_t* data, size_t size, std::vector<uint8_t> schedule = {})
        : data(data), size(static_cast<long long>(size)), schedule(std::move(schedule))
    {
    }

    void SetFiller(long long length, uint8_t byte)
    {
        fillerLength = length;
        fillByte = byte;
    }
    void SetFailAt(long long offset) { failAt = offset; }
    // A seekable stream passes Skip at once, as a file does.
    void SetSeekable(bool on) { seekable = on; }

    long long Total() const { return size + fillerLength; }
    long long Position() const { return position; }

    // Copies the bytes at offset..offset+n of the whole stream (filler
    // included) into out; n must stay inside Total().
    void CopyOut(long long offset, long long n, uint8_t* out) const
    {
        long long fromData = offset < size ? std::min(n, size - offset) : 0;
        if (fromData > 0)
            memcpy(out, data + offset, static_cast<size_t>(fromData));
        if (n > fromData)
            memset(out + fromData, fillByte, static_cast<size_t>(n - fromData));
    }

    bool Read(void* buffer, int& length) override
    {
        if (position >= failAt) {
            error = EStreamError(EStreamError::errOS, failCode, failMessage);
            return false;
        }
        if (position >= Total())
            return false;
        long long n = std::min<long long>(length, NextChunk(length));
        n = std::min(n, Total() - position);
        n = std::min(n, failAt - position);
        CopyOut(position, n, static_cast<uint8_t*>(buffer));
        position += n;
        length = static_cast<int>(n);
        return true;
    }

    bool Skip(long long count) override
    {
        if (!seekable)
            return CStreamReadBase::Skip(count);
        if (count > 0)
            position = count > Total() - position ? Total() : position + count;
        return true;
    }

private:
    long long NextChunk(int asked)
    {
        if (schedule.empty())
            return asked;
        uint8_t s = schedule[next++ % schedule.size()];
        if (s == 0) {
            if (lastWasEmpty) {
                lastWasEmpty = false;
                return asked;
            }
            lastWasEmpty = true;
            return 0;
        }
        lastWasEmpty = false;
        if (s < 128)
            return s;
        return (s - 127) * 512LL + 1;
    }

    const uint8_t* data;
    long long size;
    std::vector<uint8_t> schedule;
    size_t next = 0;
    bool lastWasEmpty = false;
    long long fillerLength = 0;
    uint8_t fillByte = 0;
    long long failAt = INT64_MAX;
    long long position = 0;
    bool seekable = false;
};

// Passes its input through until limit bytes have gone by, then fails: it
// keeps a decompression bomb from turning a fuzz input into minutes of work.
class CFuzzLimitFilter : public CStreamReadFilterBase
{
public:
    static constexpr const char* limitMessage = "fuzz output limit reached";

    CFuzzLimitFilter(IStreamRead* in, long long limit) : left(limit) { SetInput(in); }

    bool Read(void* buffer, int& length) override
    {
        if (left <= 0) {
            error = EStreamError(EStreamError::errStream, 0, limitMessage);
            return false;
        }
        if (length > left)
            length = static_cast<int>(left);
        if (!input->Read(buffer, length)) {
            error = input->GetReadError();
            return false;
        }
        left -= length;
        return true;
    }

private:
    long long left;
};

// Everything a read loop got out of a stream.
struct TDrained
{
    std::vector<uint8_t> bytes;
    EStreamError error;
    bool ended = false;  // Read returned false (rather than the call budget running out)
};

inline bool SameError(const EStreamError& a, const EStreamError& b)
{
    return a.type == b.type && a.code == b.code && strcmp(a.message.str(), b.message.str()) == 0;
}

inline bool IsPrefix(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& whole)
{
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// A broken invariant: abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

}  // namespace fuzzsupport
