// Fuzz target: an archive as zotar meets it, its format read from its first
// bytes and the decompressor built by the reader of the codec row that
// detection chose (zstd, the block-parallel bzip2 reader on two
// workers, xz, gzip or a plain tar), feeding the member-removal filter.
//
// Input layout: the whole input is the archive file.
//
// Checks besides the sanitizers: data that name no format are never read;
// the decompressed bytes are capped, errors are the stream's own (never an
// OS error), a stream that said it ended stays ended, and the bzip2 reader
// delivers on two workers exactly what it delivers on one.
#include "ArchiveFormat.h"
#include "BZip2Codec.h"
#include "FuzzStreams.h"
#include "StreamFilterReadTarRemove.h"

#include <memory>

using namespace fuzzsupport;

namespace {

const long long kOutputLimit = 4LL << 20;
const int kCopyBuffer = 16384;

TDrained Drain(IStreamRead& stream)
{
    TDrained d;
    std::vector<uint8_t> buffer(kCopyBuffer);
    for (int calls = 0; calls < 100000; calls++) {
        int length = kCopyBuffer;
        if (!stream.Read(buffer.data(), length)) {
            d.error = stream.GetReadError();
            d.ended = true;
            return d;
        }
        FUZZ_CHECK(length >= 0 && length <= kCopyBuffer);
        d.bytes.insert(d.bytes.end(), buffer.begin(), buffer.begin() + length);
        FUZZ_CHECK(static_cast<long long>(d.bytes.size()) <= kOutputLimit);
    }
    return d;
}

// The decompressor alone, then through the removal filter.
TDrained Decode(const TCodecRow& format, const uint8_t* data, size_t size, int threads, bool chain)
{
    CFuzzMemoryStream file(data, size);
    std::unique_ptr<IStreamReadFilter> decompressor(format.reader(&file, threads, nullptr, nullptr));
    FUZZ_CHECK(decompressor != nullptr);
    CFuzzLimitFilter limit(decompressor.get(), kOutputLimit);
    if (!chain) {
        TDrained d = Drain(limit);
        if (d.ended && d.error.type != EStreamError::errStream) {
            char probe[512];
            int length = sizeof probe;
            FUZZ_CHECK(!decompressor->Read(probe, length));
        }
        return d;
    }
    FnStringCollection names;
    for (const char* name : {"a.txt", "dir", "link"})
        names.AddString(Estring(name));
    CStreamFilterReadTarRemove remover(&limit, names, false, true);
    return Drain(remover);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TCodecRow* format = nullptr;
    int head = size < CArchiveFormat::headSize ? static_cast<int>(size) : static_cast<int>(CArchiveFormat::headSize);
    if (CArchiveFormat::Detect(data, head, format) != CArchiveFormat::kindKnown)
        return 0;
    // liblzma's decoders size their buffers from the headers; one worker
    // keeps a hostile dictionary size within the fuzzer's memory limit.
    int threads = format == &bzip2Codec ? 2 : 1;
    TDrained plain = Decode(*format, data, size, threads, false);
    FUZZ_CHECK(plain.error.type != EStreamError::errOS);
    if (format == &bzip2Codec) {
        TDrained single = Decode(*format, data, size, 1, false);
        FUZZ_CHECK(single.bytes == plain.bytes);
        FUZZ_CHECK(SameError(single.error, plain.error));
    }
    TDrained chained = Decode(*format, data, size, threads, true);
    FUZZ_CHECK(chained.error.type != EStreamError::errOS);
    return 0;
}
