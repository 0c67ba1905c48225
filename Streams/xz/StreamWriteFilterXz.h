// CStreamWriteFilterXz: compresses what is written to it into xz data.
#pragma once

#include <cstdint>

#include <lzma.h>
#include <vector>

#include "MemoryBudget.h"
#include "MemberIndexInterface.h"
#include "StreamWriteFilterBase.h"
#include "StreamWriteFilterEncode.h"

class CStreamWriteFilterXz : public CStreamWriteFilterBase
{
public:
    // Uncompressed bytes per xz block; see the .cpp for why this size.
    static constexpr uint64_t defaultBlockSize = 24ULL << 20;

    // --- construction
    // level: liblzma preset 0-9, check CRC64. liblzma's multi-threaded
    // encoder cuts the data into independent blocks of blockSize bytes and
    // compresses up to `threads` of them at once; the bytes written depend on
    // level and blockSize only, never on threads. Fewer threads are used
    // when the encoders would need more than a quarter of the machine's
    // memory, or than the budget's share for a coder (CMemoryBudget::
    // CoderShare) when a budget is given (not owned; it must outlive the
    // filter). Never fails; a failed init shows at Close.
    CStreamWriteFilterXz(IStreamWrite* output, int level, int threads, uint64_t blockSize = defaultBlockSize,
                         CMemoryBudget* budget = nullptr);
    CStreamWriteFilterXz(IStreamWrite* output, int level);  // one thread
    ~CStreamWriteFilterXz() override;  // Abort unless closed, then lzma_end

    // --- writing
    // True: all count bytes taken and what liblzma produced passed to output.
    // False: "Compression error" with liblzma's result as code, or output's
    // own record; "Compression error" (code 0) after Close.
    bool Write(const void* data, int count) override;
    // Writes the rest, the index and the stream footer; output stays open. A
    // second Close adds nothing and succeeds.
    bool Close() override;
    // Ends the stream with index's new member index, in a block of its own,
    // when one is due (not owned; null: none).
    void SetMemberIndex(IMemberIndex* index) { memberIndex = index; }
    // Ends the encoder at once (lzma_end joins its threads): the blocks it
    // holds, the index and the footer are never written.
    void Abort() override;

    // The threads the encoder runs: `threads`, lowered to fit the memory.
    int Threads() const { return threadsUsed; }
    // threads, lowered while liblzma's encoders at this level and block size
    // would need more than budget bytes; at least 1.
    static int ThreadsWithinMemory(int level, int threads, uint64_t blockSize, uint64_t budget);

private:
    EEncodeStep Code(lzma_action action, char* out, unsigned room, unsigned& produced);
    bool CloseWithMemberIndex();
    bool FinishInto(std::vector<uint8_t>& tail);

    lzma_stream lzmaStream;
    int status;  // last liblzma result
    bool abandoned = false;
    int threadsUsed;
    CMemoryBudget::CTicket memory;  // what the encoder's threads hold
    IMemberIndex* memberIndex = nullptr;  // not owned
};
