// CStreamWriteFilterZstdSplice: zstd output of an edit that copies the old
// archive's untouched frames byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileReadAt.h"
#include "MemoryBudget.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterSplice.h"
#include "StreamWriteFilterZstd.h"
#include "StreamWriteZstdCheck.h"

// zstd frames are byte aligned and independent: a frame's decoding looks
// at no data outside it. So a kept frame is copied as it is, whatever
// wrote it (zotar, the zstd tool, pzstd), and the output is the sequence
// of copied and fresh frames; skippable frames of the old archive are
// left out.
//
// Fresh data comes in stretches, each ended by a copied frame or by the
// end, and is compressed by CStreamWriteFilterZstd (its parameters, its
// workers within the budget), ended where this writer says. A short
// stretch, the seam around a change, is cut into seam frames of 1 MiB
// counted from the stretch's start, as the xz splice writer cuts its seam
// blocks: a later edit near the change can then copy most of them again,
// and the loss of ratio stays small against the frames around. A stretch
// that reaches one run frame (32 MiB, CStreamWriteFilterZstd's own size),
// or that is all of the new data (nothing could be copied: a single-frame
// archive, such as `zstd -T0 --long` writes), is cut into run frames
// instead, so that an edit with nothing to copy gives the bytes an edit
// without --keep-compressed gives. A stretch is held until its kind is
// known, at most one run frame. Which kind a stretch is follows from the
// data alone, and the bytes do not depend on the number of threads.
//
// Checks: a copied frame's bytes must be the ones the reader decoded
// (CRC-32 of them); everything written is decoded again on a thread of its
// own, and must give exactly the new data (its length and CRC-32). A
// failed check fails the write with "Compression error". As
// CStreamWriteFilterZstd does, the last bytes are held back until Close, so
// that output cut short by a failure never reads as a whole zstd file.
class CStreamWriteFilterZstdSplice : public CStreamWriteFilterSplice
{
public:
    // Uncompressed bytes per frame of a seam.
    static constexpr uint64_t defaultSeamFrame = 1ULL << 20;
    // Bytes of an old frame held back at most; larger frames are compressed
    // anew. Twice the frames zotar writes.
    static constexpr long long maxBlock = 2 * static_cast<long long>(CStreamWriteFilterZstd::defaultFrameSize);

    // --- construction
    // map and oldArchive are not owned; budget is not owned and may be
    // null. level: zstd level, 0 for zstd's default (3); threads: libzstd's
    // workers for the fresh frames. seamFrame and runFrame: the fresh
    // frames' sizes (see above).
    CStreamWriteFilterZstdSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                 int threads, CMemoryBudget* budget = nullptr,
                                 uint64_t seamFrame = defaultSeamFrame,
                                 uint64_t runFrame = CStreamWriteFilterZstd::defaultFrameSize);
    ~CStreamWriteFilterZstdSplice() override;  // Abort unless closed

    // Also ends the encoder's workers and the decoding thread.
    void Abort() override;

private:
    // Passes what the encoder makes to Put.
    class CEncoderSink;

    bool Start() override;
    bool Fresh(const unsigned char* data, size_t length) override;
    bool Copy(const TSpliceBlock& block, const unsigned char* data) override;
    bool Copyable(const TSpliceBlock& block) override;
    bool Finish() override;

    bool Put(const unsigned char* data, size_t length);
    bool Encode(const unsigned char* data, size_t length);
    bool EndEncoderFrame();
    bool FlushFresh(bool last);
    void Count(const unsigned char* data, size_t length);

    enum : size_t { holdBytes = 4 };  // a frame's content checksum

    const uint64_t seamFrame;
    const uint64_t runFrame;
    std::unique_ptr<CEncoderSink> sink;
    std::unique_ptr<CStreamWriteFilterZstd> encoder;  // writes to sink
    long long written = 0;             // bytes given to Put
    unsigned char held[holdBytes];     // the last bytes given to Put, not yet emitted
    size_t heldCount = 0;
    unsigned long crc = 0;             // CRC-32 of the new data decided
    long long total = 0;
    CStreamWriteZstdCheck decoded;
    CStreamWriteFilterAsync checkThread;  // runs decoded beside the writer
};
