// CStreamReadFilterXzBlocks: xz decoding one delimited block at a time.
#include "StreamReadFilterXzBlocks.h"

#include "SkipFlagged.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "ReadTrailing.h"
#include "StreamReadFilterXz.h"

namespace {

const uint8_t xzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

// A block goes to a worker only when the memory its decoding needs stays
// modest however many run at once (threads + 1 blocks are out): a decoder
// for xz -9 needs 65 MiB, and blocks of xz -6 -T0 and of zotar are 24 MiB.
// Larger blocks (192 MiB from xz -9 -T0) are decoded here. With a memory
// budget a job holds what its header says it will need (BlockJobMemory)
// from before it is queued until its data has been delivered; a block that
// does not fit waits, its header read again, until older jobs are out.
const uint64_t workerDecoderMemory = 128 << 20;
const uint64_t workerBlockData = 64 << 20;

}  // namespace

CStreamReadFilterXzBlocks::CStreamReadFilterXzBlocks(IStreamRead* inputStream, ISpliceMap* map, int threadCount,
                                                     CMemoryBudget* budget)
    : splice(map), threads(threadCount), budget(budget)
{
    SetInput(inputStream);
    std::memset(&streamFlags, 0, sizeof streamFlags);
    std::memset(&block, 0, sizeof block);
    for (lzma_filter& f : filters)
        f = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
}

CStreamReadFilterXzBlocks::~CStreamReadFilterXzBlocks()
{
    FreeFilters();
    lzma_end(&coder);
    lzma_index_hash_end(indexHash, nullptr);
}

void CStreamReadFilterXzBlocks::FreeFilters()
{
    for (lzma_filter& f : filters) {
        free(f.options);  // liblzma allocated them with malloc
        f = lzma_filter{LZMA_VLI_UNKNOWN, nullptr};
    }
}

void CStreamReadFilterXzBlocks::Fail(int code)
{
    if (state != stateFailed)
        error = EStreamError(EStreamError::errStream, 0, ("XZ Decompression error " + IntToStr(code, 10)).str());
    state = stateFailed;
}

// True when count bytes are held from inPos; false when the input ended
// first or failed (then state is stateFailed with input's record).
bool CStreamReadFilterXzBlocks::Need(size_t count)
{
    while (in.size() - inPos < count && !inputEnded) {
        if (inPos > 0) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(inPos));
            inPos = 0;
        }
        size_t old = in.size();
        in.resize(old + readChunk);
        int n = readChunk;
        if (input->Read(in.data() + old, n)) {
            in.resize(old + static_cast<size_t>(n));
            continue;
        }
        in.resize(old);
        inputEnded = true;
        if (input->GetReadError().Failed()) {
            error = input->GetReadError();
            state = stateFailed;
        }
    }
    return in.size() - inPos >= count;
}

void CStreamReadFilterXzBlocks::Take(size_t count)
{
    inPos += count;
    taken += static_cast<long long>(count);
}

// After a stream, zero bytes are padding, as CStreamReadFilterXz takes
// them; then the data may end, or a stream start. Anything else ends the
// data too, as trailing data (EndBeforeTrailing). The data never ends
// inside a stream.
void CStreamReadFilterXzBlocks::StreamHeader()
{
    if (anyStream) {
        while (Need(1) && in[inPos] == 0)
            Take(1);
        if (state == stateFailed)
            return;
        if (inPos == in.size()) {
            state = stateEnded;  // EndOfBlocks once the workers' blocks are out
            return;
        }
        if (!StartsStream())
            return state == stateFailed ? void() : EndBeforeTrailing();
    }
    if (!Need(LZMA_STREAM_HEADER_SIZE))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    lzma_ret rc = lzma_stream_header_decode(&streamFlags, in.data() + inPos);
    if (rc != LZMA_OK)
        return Fail(rc);
    Take(LZMA_STREAM_HEADER_SIZE);
    if (!anyStream && splice != nullptr)
        splice->SetStreamDetail(static_cast<int>(streamFlags.check));
    anyStream = true;
    indexHash = lzma_index_hash_init(indexHash, nullptr);
    if (indexHash == nullptr)
        return Fail(LZMA_MEM_ERROR);
    state = stateBlockHeader;
}

// Whether the bytes at inPos begin with the xz magic; a prefix of it at the
// end of the input is no stream.
bool CStreamReadFilterXzBlocks::StartsStream()
{
    return Need(sizeof xzMagic) && std::memcmp(in.data() + inPos, xzMagic, sizeof xzMagic) == 0;
}

// What follows a stream and its padding is no stream: it and the rest of
// the input are trailing data.
void CStreamReadFilterXzBlocks::EndBeforeTrailing()
{
    EStreamError why;
    bool read = ReadTrailing(inputEnded ? nullptr : input, in.data() + inPos, in.size() - inPos, trailingBytes, why);
    inputEnded = true;
    Take(in.size() - inPos);
    if (read) {
        state = stateEnded;
        return;
    }
    error = why;
    state = stateFailed;
}

void CStreamReadFilterXzBlocks::BlockHeader()
{
    if (!Need(1))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    if (in[inPos] == 0) {
        state = stateIndex;
        return;
    }
    FreeFilters();
    std::memset(&block, 0, sizeof block);
    block.version = 1;
    block.check = streamFlags.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(in[inPos]);
    if (!Need(block.header_size))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    lzma_ret rc = lzma_block_header_decode(&block, nullptr, in.data() + inPos);
    if (rc != LZMA_OK)
        return Fail(rc);
    uint64_t memory = lzma_raw_decoder_memusage(filters);
    if (memory == UINT64_MAX || memory > CMemoryBudget::DecoderLimit())
        return Fail(LZMA_MEMLIMIT_ERROR);
    if (Parallel())
        return SubmitBlock();  // or, short of memory, wait for older blocks
    rc = lzma_block_decoder(&coder, &block);
    if (rc != LZMA_OK)
        return Fail(rc);
    report = TSpliceBlock();
    report.dataStart = dataOffset;
    report.bitStart = taken * 8;
    report.detail = static_cast<int>(streamFlags.check);
    report.spanCrc = static_cast<unsigned>(crc32_z(0, in.data() + inPos, block.header_size));
    tainted = false;
    Take(block.header_size);
    state = stateBlockData;
}

void CStreamReadFilterXzBlocks::BlockData(uint8_t* out, size_t room, size_t& produced)
{
    if (!Need(1))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    coder.next_in = in.data() + inPos;
    coder.avail_in = in.size() - inPos;
    coder.next_out = out;
    coder.avail_out = room;
    lzma_ret rc = lzma_code(&coder, LZMA_RUN);
    size_t used = in.size() - inPos - coder.avail_in;
    report.spanCrc = static_cast<unsigned>(crc32_z(report.spanCrc, in.data() + inPos, used));
    Take(used);
    produced = room - coder.avail_out;
    dataOffset += static_cast<long long>(produced);
    report.dataLength += static_cast<long long>(produced);
    if (skipping && produced > 0)
        tainted = true;
    if (rc == LZMA_OK)
        return;
    if (rc != LZMA_STREAM_END)
        return Fail(rc);
    lzma_vli unpadded = lzma_block_unpadded_size(&block);
    lzma_vli total = lzma_block_total_size(&block);
    if (unpadded == 0 || total == 0 || report.bitStart + static_cast<long long>(total) * 8 != taken * 8)
        return Fail(LZMA_DATA_ERROR);
    rc = lzma_index_hash_append(indexHash, unpadded, block.uncompressed_size);
    if (rc != LZMA_OK)
        return Fail(rc);
    report.bitEnd = taken * 8;
    report.unpaddedSize = static_cast<long long>(unpadded);
    if (splice != nullptr && report.dataLength > 0)
        tainted ? splice->BlockPassed() : splice->AddBlock(report);
    state = stateBlockHeader;
}

// Whether the block whose header was just decoded can go to a worker.
bool CStreamReadFilterXzBlocks::Parallel() const
{
    return threads > 1 && block.compressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != LZMA_VLI_UNKNOWN &&
           block.uncompressed_size <= workerBlockData && block.compressed_size <= workerBlockData &&
           lzma_raw_decoder_memusage(filters) <= workerDecoderMemory;
}

// The whole block, header to check, becomes a job; the index learns the
// sizes the header states, which the job's decoder holds the data to.
void CStreamReadFilterXzBlocks::SubmitBlock()
{
    lzma_vli unpadded = lzma_block_unpadded_size(&block);
    lzma_vli total = lzma_block_total_size(&block);
    if (unpadded == 0 || total == 0)
        return Fail(LZMA_DATA_ERROR);
    if (!Need(total))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    CMemoryBudget::CTicket memory;
    const uint64_t need = BlockJobMemory(total);
    if (jobs == nullptr)
        jobs = std::make_unique<COrderedJobs>(COrderedJobs::WorkersWithin(threads, budget, need), budget);
    if (!jobs->Reserve(need, memory)) {
        waitingForMemory = true;  // the header is read again once a job is taken
        return;
    }
    lzma_ret rc = lzma_index_hash_append(indexHash, unpadded, block.uncompressed_size);
    if (rc != LZMA_OK)
        return Fail(rc);
    auto job = std::make_unique<CXzBlockDecodeJob>(streamFlags.check, block.uncompressed_size);
    job->bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(inPos),
                      in.begin() + static_cast<std::ptrdiff_t>(inPos + total));
    TSpliceBlock blockReport;
    blockReport.dataStart = dataOffset;
    blockReport.dataLength = static_cast<long long>(block.uncompressed_size);
    blockReport.bitStart = taken * 8;
    blockReport.detail = static_cast<int>(streamFlags.check);
    blockReport.unpaddedSize = static_cast<long long>(unpadded);
    Take(total);
    blockReport.bitEnd = taken * 8;
    dataOffset += blockReport.dataLength;
    jobs->Submit(std::move(job), std::move(memory));
    queued.push_back(blockReport);
    FreeFilters();
    state = stateBlockHeader;
}

// Reading ahead stops at a block this thread must decode, at the end, at a
// failure, and when enough blocks are out to keep every worker busy.
bool CStreamReadFilterXzBlocks::CanReadAhead() const
{
    bool structure = state == stateStreamHeader || state == stateBlockHeader || state == stateIndex ||
                     state == stateFooter;
    return structure && !waitingForMemory && jobs->Outstanding() <= threads;
}

// The whole block, its data (grown in steps, so up to twice its size while
// it grows) and its decoder.
uint64_t CStreamReadFilterXzBlocks::BlockJobMemory(uint64_t total) const
{
    return total + 2 * block.uncompressed_size + lzma_raw_decoder_memusage(filters) + (64 << 10);
}

// The oldest job, once done, becomes the data to deliver; a failed one ends
// the data there, whatever was found further on.
void CStreamReadFilterXzBlocks::TakeJob()
{
    std::unique_ptr<COrderedJobs::CJob> done = jobs->TakeNext(true);
    current.reset(static_cast<CXzBlockDecodeJob*>(done.release()));
    waitingForMemory = false;
    currentPos = 0;
    currentTainted = false;
    if (current->result == LZMA_STREAM_END && !current->OutOfMemory())
        return;
    error = current->OutOfMemory()
                ? EStreamError::OutOfMemory()
                : EStreamError(EStreamError::errStream, 0,
                               ("XZ Decompression error " + IntToStr(static_cast<int>(current->result), 10)).str());
    state = stateFailed;
    current.reset();
    queued.clear();
    jobs.reset();  // runs and joins what is still out
}

// Bytes of the current job; its report goes to the map with its last byte.
size_t CStreamReadFilterXzBlocks::Deliver(uint8_t* out, size_t room)
{
    size_t n = std::min(room, current->out.size() - currentPos);
    std::memcpy(out, current->out.data() + currentPos, n);
    currentPos += n;
    if (skipping && n > 0)
        currentTainted = true;
    if (currentPos < current->out.size())
        return n;
    TSpliceBlock blockReport = queued.front();
    queued.pop_front();
    blockReport.spanCrc = current->spanCrc;
    if (splice != nullptr && blockReport.dataLength > 0)
        currentTainted ? splice->BlockPassed() : splice->AddBlock(blockReport);
    current.reset();
    return n;
}

// The index must list exactly the blocks decoded, with their sizes.
void CStreamReadFilterXzBlocks::Index()
{
    if (!Need(1))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    size_t pos = inPos;
    lzma_ret rc = lzma_index_hash_decode(indexHash, in.data(), &pos, in.size());
    Take(pos - inPos);
    if (rc == LZMA_STREAM_END)
        state = stateFooter;
    else if (rc != LZMA_OK)
        Fail(rc);
}

void CStreamReadFilterXzBlocks::Footer()
{
    if (!Need(LZMA_STREAM_HEADER_SIZE))
        return state == stateFailed ? void() : Fail(LZMA_BUF_ERROR);
    lzma_stream_flags footer;
    lzma_ret rc = lzma_stream_footer_decode(&footer, in.data() + inPos);
    if (rc == LZMA_OK)
        rc = lzma_stream_flags_compare(&streamFlags, &footer);
    if (rc == LZMA_OK && footer.backward_size != lzma_index_hash_size(indexHash))
        rc = LZMA_DATA_ERROR;
    if (rc != LZMA_OK)
        return Fail(rc);
    Take(LZMA_STREAM_HEADER_SIZE);
    state = stateStreamHeader;
}

void CStreamReadFilterXzBlocks::Step(uint8_t* out, size_t room, size_t& produced)
{
    switch (state) {
    case stateStreamHeader: StreamHeader(); break;
    case stateBlockHeader: BlockHeader(); break;
    case stateBlockData: BlockData(out, room, produced); break;
    case stateIndex: Index(); break;
    case stateFooter: Footer(); break;
    case stateEnded:
    case stateFailed: break;
    }
}

bool CStreamReadFilterXzBlocks::Read(void* buffer, int& count)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    size_t room = count > 0 ? static_cast<size_t>(count) : 0;
    while (done < room) {
        if (current != nullptr) {
            done += Deliver(out + done, room - done);
            continue;
        }
        if (Busy() && !CanReadAhead()) {
            TakeJob();
            continue;
        }
        if (state == stateEnded || state == stateFailed)
            break;
        size_t produced = 0;
        Step(out + done, room - done, produced);
        done += produced;
    }
    count = static_cast<int>(done);
    bool drained = current == nullptr && !Busy();
    if (drained && state == stateEnded && !endReported) {
        endReported = true;
        if (splice != nullptr)
            splice->EndOfBlocks();
    }
    if (drained && state == stateFailed)
        return false;
    return done > 0 || !drained || state != stateEnded;
}

bool CStreamReadFilterXzBlocks::Skip(long long count)
{
    return SkipFlagged(*this, skipping, count);
}
