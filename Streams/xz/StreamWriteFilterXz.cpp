// CStreamWriteFilterXz: xz compression over liblzma's multi-threaded encoder.
//
// liblzma's multi-threaded encoder cuts the data into blocks of a fixed
// uncompressed size, compresses them on its own threads, each block on its
// own, and writes them in order, every block header recording the block's
// sizes (which lets liblzma's multi-threaded decoder decode them in parallel
// in turn). Its output depends on the preset and the block size alone, so
// the encoder is used for one thread too, and the bytes are the same for any
// thread count.
//
// A member index that is due (pixz's file index, see CPixzFileIndex) must be
// the stream's last block, which the encoder cannot be asked to append: the
// data's last block is ended with a full flush, the encoder's index and
// footer are taken into memory instead of being written, and the stream is
// ended by hand with the member index block, an index that lists the
// encoder's blocks and that one, and a new footer.
//
// The block size trades ratio against parallelism and reuse: every block
// starts with an empty dictionary. Measured with xz -6 on a 117 MiB tar of
// /usr/include (whose headers repeat each other over long distances) against
// one block of 9 727 488 bytes: 24 MiB blocks cost 2.9 % (10 007 216),
// 8 MiB blocks 9.6 %, 4 MiB blocks 17.8 %; compressing took about the same
// CPU time (59 to 67 s; 4 MiB blocks 48 s). 24 MiB, three times the 8 MiB
// dictionary of level 6 and liblzma's own choice for it, keeps the loss
// small and still gives every core its own block on any archive past a few
// dozen MiB.
#include "StreamWriteFilterXz.h"

#include <cstdint>

#include "XzStreamParts.h"

// lzmaStream() is LZMA_STREAM_INIT: all fields zero.
// With a budget the encoder plans with its share of it and holds what its
// threads need (liblzma's own count) until it is destroyed.
CStreamWriteFilterXz::CStreamWriteFilterXz(IStreamWrite* out, int level, int threads, uint64_t blockSize,
                                           CMemoryBudget* budget)
    : lzmaStream()
{
    SetOutput(out);
    lzma_mt options = {};
    options.preset = static_cast<uint32_t>(level);
    options.check = LZMA_CHECK_CRC64;
    options.block_size = blockSize;
    threadsUsed = ThreadsWithinMemory(level, threads, blockSize,
                                      budget != nullptr ? budget->CoderShare() : lzma_physmem() / 4);
    options.threads = static_cast<uint32_t>(threadsUsed);
    uint64_t need = lzma_stream_encoder_mt_memusage(&options);
    if (budget != nullptr && need != UINT64_MAX)
        memory = budget->Reserve(need);
    status = lzma_stream_encoder_mt(&lzmaStream, &options);
}

CStreamWriteFilterXz::CStreamWriteFilterXz(IStreamWrite* out, int level) : CStreamWriteFilterXz(out, level, 1) {}

// Each encoder thread holds its block's input and output and the match
// finder of the preset. The level stays as asked, so the bytes stay the
// same; only the parallelism gives way. budget 0 (machine size unknown)
// and options liblzma rejects leave threads as they are.
int CStreamWriteFilterXz::ThreadsWithinMemory(int level, int threads, uint64_t blockSize, uint64_t budget)
{
    lzma_mt options = {};
    options.preset = static_cast<uint32_t>(level);
    options.check = LZMA_CHECK_CRC64;
    options.block_size = blockSize;
    options.threads = threads > 1 ? static_cast<uint32_t>(threads) : 1;
    while (options.threads > 1) {
        uint64_t need = lzma_stream_encoder_mt_memusage(&options);
        if (budget == 0 || need == UINT64_MAX || need <= budget)
            break;
        options.threads--;
    }
    return static_cast<int>(options.threads);
}

CStreamWriteFilterXz::~CStreamWriteFilterXz()
{
    Abort();                // after a completed Close this does nothing
    lzma_end(&lzmaStream);  // after Abort this does nothing
}

// One lzma_code call. Writing: LZMA_OK is the only success. Finishing:
// LZMA_OK means more to come, LZMA_STREAM_END the footer is out.
EEncodeStep CStreamWriteFilterXz::Code(lzma_action action, char* out, unsigned room, unsigned& produced)
{
    lzmaStream.next_out = reinterpret_cast<uint8_t*>(out);
    lzmaStream.avail_out = room;
    status = lzma_code(&lzmaStream, action);
    produced = room - static_cast<unsigned>(lzmaStream.avail_out);
    if (status == LZMA_STREAM_END && action == LZMA_FINISH)
        return EEncodeStep::done;
    if (status == LZMA_STREAM_END && action == LZMA_FULL_FLUSH) {
        status = LZMA_OK;  // the block is out; the stream goes on
        return EEncodeStep::done;
    }
    if (status != LZMA_OK) {
        error = CompressionError(status);
        return EEncodeStep::failed;
    }
    if (action != LZMA_RUN || lzmaStream.avail_in > 0)
        return EEncodeStep::more;
    return EEncodeStep::done;
}

// Once status holds anything but LZMA_OK the data is dropped: the error has
// been reported, or Close reports it.
bool CStreamWriteFilterXz::Write(const void* data, int count)
{
    if (abandoned)
        return RefuseAfterAbort(error);
    if (status == LZMA_STREAM_END) {
        error = CompressionError(0);  // the stream is complete: nothing may follow
        return false;
    }
    if (status != LZMA_OK || count <= 0)
        return true;
    lzmaStream.next_in = static_cast<const uint8_t*>(data);
    lzmaStream.avail_in = static_cast<size_t>(count);
    return DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Code(LZMA_RUN, out, room, produced);
    });
}

bool CStreamWriteFilterXz::Close()
{
    if (status == LZMA_STREAM_END)
        return true;
    if (abandoned)
        return RefuseAfterAbort(error);
    if (status != LZMA_OK) {
        error = CompressionError(status);
        return false;
    }
    lzmaStream.avail_in = 0;
    if (memberIndex != nullptr && memberIndex->Due())
        return CloseWithMemberIndex();
    return DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Code(LZMA_FINISH, out, room, produced);
    });
}

// Once all blocks are out, finishing adds only the encoder's index and the
// footer; they are gathered in tail.
bool CStreamWriteFilterXz::FinishInto(std::vector<uint8_t>& tail)
{
    const size_t piece = 4096;
    while (status == LZMA_OK) {
        size_t had = tail.size();
        tail.resize(had + piece);
        lzmaStream.next_out = tail.data() + had;
        lzmaStream.avail_out = piece;
        status = lzma_code(&lzmaStream, LZMA_FINISH);
        tail.resize(tail.size() - lzmaStream.avail_out);
    }
    if (status == LZMA_STREAM_END)
        return true;
    error = CompressionError(status);
    return false;
}

bool CStreamWriteFilterXz::CloseWithMemberIndex()
{
    bool flushed = DriveEncoder(*output, error, [this](char* out, unsigned room, unsigned& produced) {
        return Code(LZMA_FULL_FLUSH, out, room, produced);
    });
    std::vector<uint8_t> tail;
    if (!flushed || !FinishInto(tail))
        return false;
    lzma_index* index = nullptr;
    lzma_stream_flags flags;
    std::vector<unsigned char> members;
    TXzBlock block;
    bool ok = CXzStreamParts::ReadTail(tail, index, flags);
    if (ok) {
        memberIndex->Build(static_cast<long long>(lzma_index_uncompressed_size(index)), members);
        ok = CXzStreamParts::EncodeWholeBlock(members.data(), members.size(), flags.check, block) &&
             lzma_index_append(index, nullptr, block.unpaddedSize, block.uncompressedSize) == LZMA_OK;
    }
    tail.swap(block.bytes);
    ok = ok && CXzStreamParts::AppendTail(index, flags.check, tail);
    lzma_index_end(index, nullptr);
    if (!ok) {
        error = CompressionError(0);
        status = LZMA_PROG_ERROR;  // a second Close must not succeed
        return false;
    }
    if (!output->Write(tail.data(), static_cast<int>(tail.size()))) {
        error = output->GetWriteError();
        status = LZMA_PROG_ERROR;
        return false;
    }
    return true;
}

void CStreamWriteFilterXz::Abort()
{
    if (status == LZMA_STREAM_END || abandoned)
        return;
    abandoned = true;
    lzma_end(&lzmaStream);
}
