// Runs one splicing edit in-process: an old compressed file read through a
// block-reporting decompressor, chosen runs of its data kept, new bytes
// appended, and the splicing compressor writing the result to memory.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include "BZip2Codec.h"
#include "FileReadAt.h"
#include "GzipCodec.h"
#include "LzmaBlockEncoder.h"
#include "SpliceMap.h"
#include "StreamReadFile.h"
#include "StreamReadFilterBZip2Parallel.h"
#include "StreamReadFilterGzip.h"
#include "StreamReadFilterXzBlocks.h"
#include "StreamReadFilterZstd.h"
#include "StreamWriteBase.h"
#include "StreamWriteFilterBZip2Splice.h"
#include "StreamWriteFilterGzipSplice.h"
#include "StreamWriteFilterXzSplice.h"
#include "StreamWriteFilterZstdSplice.h"
#include "XzCodec.h"
#include "ZstdCodec.h"

namespace splicetest {

// Keeps everything written.
class CStringWrite : public CStreamWriteBase
{
public:
    bool Write(const void* bytes, int length) override
    {
        data.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
        return true;
    }
    bool Close() override { return true; }
    void Abort() override { ++aborts; }
    std::string data;
    int aborts = 0;
};

// The threads a splicing writer of the harness runs unless a test asks for
// others: more than one, so that the workers' hand-over is always tested.
const int kSpliceThreads = 2;

// How one format is read with block reports, written spliced (on
// kSpliceThreads; writerOn: on the threads and memory budget given, which
// may be null), and decoded as one stream (false when the data is not
// exactly one valid member or stream).
struct TSpliceFormat
{
    using TWriterOn = std::function<IStreamWriteFilter*(IStreamWrite*, ISpliceMap&, CFileReadAt&, int threads,
                                                        CMemoryBudget* budget)>;

    TSpliceFormat(const char* name, const TCodecRow* row,
                  std::function<IStreamReadFilter*(IStreamRead*, ISpliceMap*)> reader, TWriterOn writerOn,
                  std::function<bool(const std::string& compressed, std::string& data)> decodeOne)
        : name(name), row(row), reader(std::move(reader)), writerOn(writerOn), decodeOne(std::move(decodeOne))
    {
        writer = [writerOn](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old) {
            return writerOn(out, map, old, kSpliceThreads, nullptr);
        };
    }

    const char* name;
    const TCodecRow* row;  // the program's row of the format
    std::function<IStreamReadFilter*(IStreamRead*, ISpliceMap*)> reader;
    TWriterOn writerOn;
    std::function<IStreamWriteFilter*(IStreamWrite*, ISpliceMap&, CFileReadAt&)> writer;
    std::function<bool(const std::string& compressed, std::string& data)> decodeOne;
};

// One gzip member, nothing after it.
inline bool DecodeOneGzip(const std::string& compressed, std::string& data)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::vector<char> out(1 << 16);
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        data.append(out.data(), out.size() - z.avail_out);
    } while (rc == Z_OK);
    bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

// One bzip2 stream, nothing after it.
inline bool DecodeOneBZip2(const std::string& compressed, std::string& data)
{
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    bz.next_in = const_cast<char*>(compressed.data());
    bz.avail_in = static_cast<unsigned>(compressed.size());
    std::vector<char> out(1 << 16);
    int rc;
    do {
        bz.next_out = out.data();
        bz.avail_out = static_cast<unsigned>(out.size());
        rc = BZ2_bzDecompress(&bz);
        data.append(out.data(), out.size() - bz.avail_out);
    } while (rc == BZ_OK && (bz.avail_in > 0 || bz.avail_out == 0));
    bool ok = rc == BZ_STREAM_END && bz.avail_in == 0;
    BZ2_bzDecompressEnd(&bz);
    return ok;
}

// The program's reader and splice writer, the reader on two workers.
inline const TSpliceFormat kBZip2Splice{
    "bzip2", &bzip2Codec,
    [](IStreamRead* in, ISpliceMap* map) { return bzip2Codec.reader(in, 2, nullptr, map); },
    [](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old, int threads, CMemoryBudget* budget) {
        return bzip2Codec.spliceWriter(out, map, old, 0, threads, budget, nullptr);
    },
    DecodeOneBZip2};

// One xz stream, nothing after it.
inline bool DecodeOneXz(const std::string& compressed, std::string& data)
{
    lzma_stream xz = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&xz, UINT64_MAX, 0) != LZMA_OK)
        return false;
    xz.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    xz.avail_in = compressed.size();
    std::vector<char> out(1 << 16);
    lzma_ret rc;
    do {
        xz.next_out = reinterpret_cast<uint8_t*>(out.data());
        xz.avail_out = out.size();
        rc = lzma_code(&xz, LZMA_FINISH);
        data.append(out.data(), out.size() - xz.avail_out);
    } while (rc == LZMA_OK);
    bool ok = rc == LZMA_STREAM_END && xz.avail_in == 0;
    lzma_end(&xz);
    return ok;
}

// Fresh blocks of a seam, and of a long stretch of fresh data: small, so
// that the tests see many seams and long stretches.
const size_t kXzSeamBlock = 100000;
const size_t kXzRunBlock = 400000;

// The program's reader; the splice writer with the small blocks above.
inline const TSpliceFormat kXzSplice{
    "xz", &xzCodec,
    // Two threads: blocks that state their sizes are decoded on workers.
    [](IStreamRead* in, ISpliceMap* map) { return xzCodec.reader(in, 2, nullptr, map); },
    [](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old, int threads, CMemoryBudget* budget) {
        return new CStreamWriteFilterXzSplice(
            out, map, old, new CLzmaBlockEncoder(1, kXzSeamBlock, 3 * kXzSeamBlock, threads, budget),
            new CLzmaBlockEncoder(1, kXzRunBlock, 2 * kXzRunBlock, threads, budget));
    },
    DecodeOneXz};

// The program's reader and splice writer, at level 6.
inline const TSpliceFormat kGzipSplice{
    "gzip", &gzipCodec,
    [](IStreamRead* in, ISpliceMap* map) { return gzipCodec.reader(in, 1, nullptr, map); },
    [](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old, int threads, CMemoryBudget* budget) {
        return gzipCodec.spliceWriter(out, map, old, 6, threads, budget, nullptr);
    },
    DecodeOneGzip};

// How an old gzip file was written: deflate level, a flush every
// flushEvery bytes (0: none) of the given kind, and the data split into
// that many members.
inline std::string MakeGzip(const std::string& data, int level, size_t flushEvery, int flush, int members)
{
    std::string out;
    size_t memberSize = data.size() / static_cast<size_t>(members) + 1;
    for (size_t start = 0; start < data.size(); start += memberSize) {
        size_t end = std::min(data.size(), start + memberSize);
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> buf(deflateBound(&z, end - start) + 1024 * (1 + (end - start) / 4096));
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        size_t step = flushEvery ? flushEvery : end - start;
        for (size_t at = start; at < end; at += step) {
            size_t n = std::min(step, end - at);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
            z.avail_in = static_cast<uInt>(n);
            deflate(&z, at + n >= end ? Z_FINISH : (flushEvery ? flush : Z_NO_FLUSH));
        }
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        deflateEnd(&z);
    }
    return out;
}

// bzip2 streams of the given level, the data split into that many streams.
inline std::string MakeBZip2(const std::string& data, int level, int streams)
{
    std::string out;
    size_t part = data.size() / static_cast<size_t>(streams) + 1;
    for (size_t start = 0; start < data.size(); start += part) {
        size_t n = std::min(part, data.size() - start);
        std::vector<char> buf(n + n / 50 + 1024);
        unsigned length = static_cast<unsigned>(buf.size());
        BZ2_bzBuffToBuffCompress(buf.data(), &length, const_cast<char*>(data.data() + start),
                                 static_cast<unsigned>(n), level, 0, 0);
        out.append(buf.data(), length);
    }
    return out;
}

// xz streams of blocks of blockSize bytes (0: one block), with the given
// check, the data split into that many streams.
inline std::string MakeXz(const std::string& data, uint64_t blockSize, lzma_check check, int streams)
{
    std::string out;
    size_t part = data.size() / static_cast<size_t>(streams) + 1;
    for (size_t start = 0; start < data.size(); start += part) {
        size_t n = std::min(part, data.size() - start);
        lzma_stream xz = LZMA_STREAM_INIT;
        lzma_mt mt{};
        mt.threads = 1;
        mt.block_size = blockSize ? blockSize : n + 1;
        mt.preset = 1;
        mt.check = check;
        if (lzma_stream_encoder_mt(&xz, &mt) != LZMA_OK)
            return "";
        std::vector<uint8_t> buf(lzma_stream_buffer_bound(n));
        xz.next_in = reinterpret_cast<const uint8_t*>(data.data() + start);
        xz.avail_in = n;
        xz.next_out = buf.data();
        xz.avail_out = buf.size();
        while (lzma_code(&xz, LZMA_FINISH) == LZMA_OK) {
        }
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - xz.avail_out);
        lzma_end(&xz);
    }
    return out;
}

// One xz stream from the single-threaded encoder, whose block headers do
// not state the block's sizes, so that the block must be decoded to be
// found.
inline std::string MakeXzUnsized(const std::string& data)
{
    lzma_stream xz = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&xz, 1, LZMA_CHECK_CRC64) != LZMA_OK)
        return "";
    std::vector<uint8_t> buf(lzma_stream_buffer_bound(data.size()));
    xz.next_in = reinterpret_cast<const uint8_t*>(data.data());
    xz.avail_in = data.size();
    xz.next_out = buf.data();
    xz.avail_out = buf.size();
    while (lzma_code(&xz, LZMA_FINISH) == LZMA_OK) {
    }
    std::string out(reinterpret_cast<char*>(buf.data()), buf.size() - xz.avail_out);
    lzma_end(&xz);
    return out;
}

// zstd frames one after another, nothing after the last (skippable
// frames are read and left out).
inline bool DecodeOneZstd(const std::string& compressed, std::string& data)
{
    ZSTD_DCtx* z = ZSTD_createDCtx();
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    std::vector<char> out(1 << 16);
    size_t rc = 0;
    bool full = false;
    do {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        rc = ZSTD_decompressStream(z, &o, &in);
        if (ZSTD_isError(rc))
            break;
        data.append(out.data(), o.pos);
        full = o.pos == o.size;
    } while (in.pos < in.size || full);
    ZSTD_freeDCtx(z);
    return !ZSTD_isError(rc) && rc == 0 && !compressed.empty();
}

// Fresh frames of a seam, and of a long stretch of fresh data: small, so
// that the tests see many seams and long stretches.
const uint64_t kZstdSeamFrame = 100000;
const uint64_t kZstdRunFrame = 400000;

// The program's reader; the splice writer with the small frames above.
inline const TSpliceFormat kZstdSplice{
    "zstd", &zstdCodec,
    [](IStreamRead* in, ISpliceMap* map) { return zstdCodec.reader(in, 1, nullptr, map); },
    [](IStreamWrite* out, ISpliceMap& map, CFileReadAt& old, int threads, CMemoryBudget* budget) {
        return new CStreamWriteFilterZstdSplice(out, map, old, 1, threads, budget, kZstdSeamFrame, kZstdRunFrame);
    },
    DecodeOneZstd};

// Every format that splices; CodecRowTest checks that each row with a
// splice writer is here.
inline const TSpliceFormat* const allSpliceFormats[] = {&kGzipSplice, &kBZip2Splice, &kXzSplice, &kZstdSplice};

// zstd frames of frameSize bytes of data (0: one frame) at level 1 with
// their checksums; with skippable, each after a skippable frame of four
// bytes, as pzstd writes its frames.
inline std::string MakeZstd(const std::string& data, size_t frameSize, bool skippable)
{
    std::string out;
    size_t step = frameSize ? frameSize : data.size() + 1;
    ZSTD_CCtx* z = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
    for (size_t start = 0; start < data.size(); start += step) {
        size_t n = std::min(step, data.size() - start);
        std::vector<char> buf(ZSTD_compressBound(n));
        size_t length = ZSTD_compress2(z, buf.data(), buf.size(), data.data() + start, n);
        if (skippable) {
            const char frame[12] = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
            out.append(frame, sizeof frame);
        }
        out.append(buf.data(), length);
    }
    ZSTD_freeCCtx(z);
    return out;
}

// A run of the old data to keep: length bytes from start.
struct TKeep
{
    long long start;
    long long length;
};

struct TSpliceResult
{
    bool readOk = false;    // the old data decoded without error
    bool writeOk = false;   // every Write and the Close succeeded
    std::string output;     // what the splicing compressor wrote
    std::string expected;   // the new data: the kept runs, then the tail
    std::string message;    // the first error record's text
    long long blocksSeen = 0;    // blocks (or runs of them) the reader reported or passed
    long long blocksCopied = 0;  // of them, those the writer copied
};

// Reads the old file at oldPath in order: the bytes between kept runs are
// skipped, each kept run is read in pieces of at most piece bytes, reported
// to the map and written; then the rest of the old data is skipped (so
// that every block is decoded), and tail is written as new data. Keep runs
// must be in order and not overlap; runs beyond the data end early. Old
// blocks are copied from copyPath (empty: oldPath). With readerAhead every
// read and report comes before the first write, the other extreme of
// timing from the writer keeping up with each piece: the output must not
// differ.
inline TSpliceResult RunSplice(const TSpliceFormat& format, const std::string& oldPath,
                               const std::vector<TKeep>& keep, const std::string& tail, int piece = 16384,
                               const std::string& copyPath = "", bool readerAhead = false)
{
    std::vector<std::string> held;  // pieces not yet written, with readerAhead
    TSpliceResult result;
    CSpliceMap map;
    CFileReadAt old;
    old.Open(Estring((copyPath.empty() ? oldPath : copyPath).c_str()));
    CStreamReadFile file{Estring(oldPath.c_str())};
    std::unique_ptr<IStreamReadFilter> reader(format.reader(&file, &map));
    CStringWrite sink;
    std::unique_ptr<IStreamWriteFilter> writer(format.writer(&sink, map, old));
    std::vector<char> buffer(static_cast<size_t>(std::max(piece, 1)));
    long long in = 0;
    long long out = 0;
    bool readOk = true;
    bool writeOk = true;
    bool ended = false;
    for (const TKeep& k : keep) {
        if (ended || k.start < in)
            break;
        if (k.start > in && !reader->Skip(k.start - in)) {
            ended = true;
            break;
        }
        in = k.start;
        for (long long left = k.length; left > 0 && !ended;) {
            int n = static_cast<int>(std::min<long long>(left, static_cast<long long>(buffer.size())));
            if (!reader->Read(buffer.data(), n)) {
                ended = true;
                break;
            }
            map.AddKept(out, in, n);
            result.expected.append(buffer.data(), static_cast<size_t>(n));
            if (readerAhead)
                held.emplace_back(buffer.data(), static_cast<size_t>(n));
            else if (writeOk && !writer->Write(buffer.data(), n))
                writeOk = false;
            in += n;
            out += n;
            left -= n;
        }
    }
    int n = static_cast<int>(buffer.size());
    while (!ended && reader->Read(buffer.data(), n))
        n = static_cast<int>(buffer.size());
    readOk = !reader->GetReadError().Failed();
    for (const std::string& h : held)
        writeOk = writeOk && writer->Write(h.data(), static_cast<int>(h.size()));
    result.expected += tail;
    if (writeOk && !tail.empty())
        writeOk = writer->Write(tail.data(), static_cast<int>(tail.size()));
    if (writeOk)
        writeOk = writer->Close();
    if (!writeOk)
        result.message = writer->GetWriteError().message.str();
    else if (!readOk)
        result.message = reader->GetReadError().message.str();
    result.readOk = readOk;
    result.writeOk = writeOk;
    result.output = sink.data;
    result.blocksSeen = map.BlocksSeen();
    result.blocksCopied = map.BlocksCopied();
    return result;
}

}  // namespace splicetest
