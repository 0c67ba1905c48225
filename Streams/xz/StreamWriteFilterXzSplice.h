// CStreamWriteFilterXzSplice: xz output of an edit that copies the old
// archive's untouched blocks byte for byte.
#pragma once

#include <cstdint>
#include <lzma.h>
#include <memory>
#include <vector>

#include "MemberIndexInterface.h"
#include "MemoryBudget.h"
#include "StreamWriteFilterSplice.h"
#include "XzBlockEncoder.h"

// The output is one xz stream with the old archive's check type (as the map
// gives it before any data; CRC64 when none). Blocks are byte aligned and
// independent, so a kept block of the same check type is copied as it is;
// the data around a change and new data become fresh blocks. The index is
// rebuilt from the blocks written.
//
// Fresh data comes in stretches, each ended by a copied block or by the
// end. A short stretch, the seam around a change, is cut into the seam
// encoder's small blocks: they compress on many threads at once, and a
// later edit near the change can copy most of them again. A stretch that
// reaches one block of the run encoder, or that is all of the new data
// (nothing could be copied: a single-block archive, blocks too large or of
// another check), is cut into the run encoder's blocks instead, counted
// from the stretch's start: small blocks there would only lose ratio (each
// starts with an empty dictionary; 1 MiB blocks made a single-block
// archive 9 % larger). A stretch is held until its kind is known, at most
// one run block. Which kind a stretch is follows from the data alone.
//
// Checks: a copied block's bytes must be the ones the reader decoded
// (CRC-32 of them) and end in the check of the new data it stands for,
// which is why only CRC32 and CRC64 blocks are copied; fresh blocks are
// decoded again by their encoder; the index must account for exactly the
// new data. A failed check fails the write with "Compression error".
// A member index that is due ends the stream as a block of its own.
class CStreamWriteFilterXzSplice : public CStreamWriteFilterSplice
{
public:
    // --- construction
    // map and oldArchive are not owned. level: liblzma preset 1-9, 0 for
    // 6; threads: at least 1; budget: not owned, may be null. The seam
    // encoder makes blocks of seamBlock on every thread, the run encoder
    // those CStreamWriteFilterXz makes, so that an edit with nothing to
    // copy gives the bytes it gives without copying.
    CStreamWriteFilterXzSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                               int threads, CMemoryBudget* budget = nullptr);
    // The same with encoders of the caller's (owned from here on).
    CStreamWriteFilterXzSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive,
                               IXzBlockEncoder* seamEncoder, IXzBlockEncoder* runEncoder);
    ~CStreamWriteFilterXzSplice() override;  // Abort unless closed
    // Writes index's new member index when one is due (not owned; null: none).
    void SetMemberIndex(IMemberIndex* index) { memberIndex = index; }

    // Bytes of a block held back at most; larger blocks are compressed anew.
    static constexpr long long maxBlock = 32LL << 20;
    // New data per fresh block of a seam: small enough that the blocks of
    // one seam are compressed by several threads, and that a later edit can
    // copy most of them again; and per call of the seam encoder.
    static constexpr size_t seamBlock = 1 << 20;
    static constexpr size_t seamChunk = 16 << 20;

private:
    static IXzBlockEncoder* MakeRunEncoder(int level, int threads, CMemoryBudget* budget);

    bool Start() override;
    bool Fresh(const unsigned char* data, size_t length) override;
    bool Copy(const TSpliceBlock& block, const unsigned char* data) override;
    bool Copyable(const TSpliceBlock& block) override;
    bool Finish() override;

    bool EncodeFresh(IXzBlockEncoder& encoder, size_t length);
    bool FlushFresh(bool last);
    bool AddRecord(lzma_vli unpadded, lzma_vli uncompressed);

    std::unique_ptr<IXzBlockEncoder> seams;  // short stretches
    std::unique_ptr<IXzBlockEncoder> runs;   // long stretches, or nothing copied
    IMemberIndex* memberIndex = nullptr;  // not owned
    lzma_check check = LZMA_CHECK_CRC64;
    lzma_index* index = nullptr;
    long long total = 0;
    std::vector<TXzBlock> encoded;
};
