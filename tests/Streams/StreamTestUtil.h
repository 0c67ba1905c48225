// Scripted streams and compression helpers shared by the stream tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BZip2Codec.h"
#include "GzipCodec.h"
#include "StreamReadBase.h"
#include "StreamReadFilterBase.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterGzipIsal.h"
#include "StreamReadFilterXz.h"
#include "StreamReadFilterZstd.h"
#include "StreamWriteBase.h"
#include "StreamWriteFilterGzipParallel.h"
#include "StreamWriteFilterXz.h"
#include "StreamWriteFilterZstd.h"
#include "XzCodec.h"
#include "ZstdCodec.h"
#include "common/StreamReadFilterBZip2.h"
#include "common/StreamWriteFilterGzip.h"
#include "common/StreamWriteFilterBZip2.h"

namespace streamtest {

// Delivers data in pieces: never more than asked, than pieceSize, or than
// what lies before the next cut. At the end it reports the plain end, or
// failure when one is set. Every requested length is recorded.
class CScriptedRead : public CStreamReadBase
{
public:
    explicit CScriptedRead(std::string bytes, int pieceSize = INT_MAX) : data(std::move(bytes)), piece(pieceSize) {}

    bool Read(void* buffer, int& length) override
    {
        requests.push_back(length);
        if (pos >= data.size()) {
            if (failure.Failed())
                error = failure;
            return false;
        }
        size_t n = std::min({static_cast<size_t>(length), static_cast<size_t>(piece), data.size() - pos});
        for (size_t cut : cuts)
            if (cut > pos && cut - pos < n)
                n = cut - pos;
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        length = static_cast<int>(n);
        return true;
    }

    std::string data;
    size_t pos = 0;
    int piece;
    std::vector<size_t> cuts;   // offsets where a piece must end
    EStreamError failure;       // reported at the end instead of the plain end
    std::vector<int> requests;  // the lengths asked for, in order
};

// A read filter that passes its input through: the filter base's own
// ReadBlock, Skip and gets run over it.
class CPassFilter : public CStreamReadFilterBase
{
public:
    explicit CPassFilter(IStreamRead* in) { SetInput(in); }
    bool Read(void* buffer, int& length) override
    {
        if (input->Read(buffer, length))
            return true;
        error = input->GetReadError();
        return false;
    }
};

// Keeps what is written; fails a Write once failAfterWrites writes have
// succeeded, and Close when failClose is set, with the record failure.
// Counts Close and Abort calls.
class CRecordingWrite : public CStreamWriteBase
{
public:
    bool Write(const void* bytes, int length) override
    {
        if (failAfterWrites >= 0 && writes >= failAfterWrites) {
            error = failure;
            return false;
        }
        ++writes;
        maxPiece = std::max(maxPiece, length);
        data.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
        return true;
    }
    bool Close() override
    {
        ++closes;
        if (failClose) {
            error = failure;
            return false;
        }
        return true;
    }
    void Abort() override { ++aborts; }

    std::string data;
    int writes = 0;
    int maxPiece = 0;
    int closes = 0;
    int aborts = 0;
    int failAfterWrites = -1;
    bool failClose = false;
    EStreamError failure{EStreamError::errOS, 28, "No space left on device (28)"};
};

// The compressed formats, each engine of them, with how to make its filters
// and the format's tool and codec row.
struct TFormat
{
    const char* name;
    const char* tool;  // the command-line compressor
    std::unique_ptr<IStreamReadFilter> (*reader)(IStreamRead* input);
    std::unique_ptr<IStreamWriteFilter> (*writer)(IStreamWrite* output, int level);
    const TCodecRow* row;  // the program's row of the format
};

template <class T>
std::unique_ptr<IStreamReadFilter> MakeReader(IStreamRead* input)
{
    return std::make_unique<T>(input);
}
template <class T>
std::unique_ptr<IStreamWriteFilter> MakeWriter(IStreamWrite* output, int level)
{
    return std::make_unique<T>(output, level);
}

inline const TFormat gzipFormat{"gzip", "gzip", MakeReader<CStreamReadFilterGzip>, MakeWriter<CStreamWriteFilterGzip>,
                                &gzipCodec};
// bzip2 through the single-threaded reference filters over libbz2.
inline const TFormat bzip2Format{"bzip2", "bzip2", MakeReader<CStreamReadFilterBZip2>,
                                 MakeWriter<CStreamWriteFilterBZip2>, &bzip2Codec};
inline const TFormat xzFormat{"xz", "xz", MakeReader<CStreamReadFilterXz>, MakeWriter<CStreamWriteFilterXz>, &xzCodec};

// The parallel codecs with more than one thread. xz and zstd cut blocks and
// frames small here, so that the tests' data spans many of them.
const int testThreads = 3;
const uint64_t testBlockSize = 64 * 1024;  // xz blocks and zstd frames
inline const TFormat gzipParallelFormat{
    "gzipParallel", "gzip", MakeReader<CStreamReadFilterGzip>,
    [](IStreamWrite* output, int level) -> std::unique_ptr<IStreamWriteFilter> {
        return std::unique_ptr<IStreamWriteFilter>(gzipCodec.writer(output, level, testThreads, nullptr, nullptr));
    },
    &gzipCodec};
// ISA-L reading zlib's gzip.
inline const TFormat gzipIsalFormat{"gzipIsal", "gzip", MakeReader<CStreamReadFilterGzipIsal>,
                                    MakeWriter<CStreamWriteFilterGzip>, &gzipCodec};
inline const TFormat xzThreadsFormat{
    "xzThreads", "xz",
    [](IStreamRead* input) -> std::unique_ptr<IStreamReadFilter> {
        return std::make_unique<CStreamReadFilterXz>(input, testThreads);
    },
    [](IStreamWrite* output, int level) -> std::unique_ptr<IStreamWriteFilter> {
        return std::make_unique<CStreamWriteFilterXz>(output, level, testThreads, testBlockSize);
    },
    &xzCodec};
inline const TFormat zstdFormat{
    "zstd", "zstd", MakeReader<CStreamReadFilterZstd>,
    [](IStreamWrite* output, int level) -> std::unique_ptr<IStreamWriteFilter> {
        return std::make_unique<CStreamWriteFilterZstd>(output, level, testThreads, testBlockSize);
    },
    &zstdCodec};

// Every compressed format; CodecRowTest checks that each row with levels
// is here.
inline const TFormat allFormats[] = {gzipFormat,      bzip2Format, xzFormat,      gzipParallelFormat,
                                     xzThreadsFormat, zstdFormat,  gzipIsalFormat};

inline void PrintTo(const TFormat& format, std::ostream* os) { *os << format.name; }
inline std::string FormatName(const testing::TestParamInfo<TFormat>& info) { return info.param.name; }

// data compressed by our filter at level 6, written in one piece.
inline std::string Compress(const TFormat& format, const std::string& data)
{
    CRecordingWrite out;
    auto filter = format.writer(&out, 6);
    EXPECT_TRUE(filter->Write(data.data(), static_cast<int>(data.size())));
    EXPECT_TRUE(filter->Close());
    return out.data;
}

struct TReadResult
{
    std::string data;
    EStreamError error;
};

// Reads until Read returns false, with buffers of bufferSize bytes.
inline TReadResult ReadAll(IStreamRead& stream, int bufferSize)
{
    TReadResult result;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    int idle = 0;
    for (;;) {
        int n = bufferSize;
        if (!stream.Read(buffer.data(), n))
            break;
        result.data.append(buffer.data(), static_cast<size_t>(n));
        idle = n == 0 ? idle + 1 : 0;
        if (idle > 1000) {
            ADD_FAILURE() << "Read keeps returning true without data";
            break;
        }
    }
    result.error = stream.GetReadError();
    return result;
}

// Decompresses compressed through format's read filter over a scripted input.
inline TReadResult Decompress(const TFormat& format, const std::string& compressed, int bufferSize = 65536)
{
    CScriptedRead input(compressed);
    auto filter = format.reader(&input);
    return ReadAll(*filter, bufferSize);
}

// Text-like runs mixed with random stretches, the same for the same seed.
inline std::string MixedData(size_t size, unsigned seed = 1)
{
    static const char* const words[] = {"struct ", "return ", "int ", "const char* ", "member", "archive", "\n",
                                        "    ", "if (", ") {\n", "}\n", "name", "0x1F8B", "tar ", "; "};
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        if (rng() % 8 == 0) {
            size_t n = rng() % 3000;
            for (size_t i = 0; i < n; ++i)
                out += static_cast<char>(rng());
        } else {
            for (int i = 0; i < 200; ++i)
                out += words[rng() % (sizeof words / sizeof words[0])];
        }
    }
    out.resize(size);
    return out;
}

}  // namespace streamtest
