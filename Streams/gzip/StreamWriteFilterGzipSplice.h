// CStreamWriteFilterGzipSplice: gzip output of an edit that copies the old
// archive's untouched deflate blocks bit for bit.
#pragma once

#include <vector>

#include <zlib.h>

#include "DeflateBitWriter.h"
#include "DeflateChunkEncoder.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterSplice.h"
#include "StreamWriteGzipCheck.h"

// The output is one gzip member: a header, one deflate stream made of
// copied blocks and fresh parts, and the CRC-32 and size of the new data.
//
// Deflate blocks are not byte aligned. A copied block (or run of blocks)
// keeps the position in the byte it had in the old archive: where the
// output stands elsewhere, empty blocks that decode to nothing (at most 17
// bytes) bring it there, so that stored blocks inside a run keep their
// length fields on a byte boundary. Its last-block bit is cleared (the
// stream always ends with a fresh part's last block). A run that begins
// with a stored block is that block alone, written anew as a stored block
// with the same content. A fresh part
// starts with the bits pending before it and ends byte aligned, after a
// block that is not final, before a copy. Fresh parts are deflated by
// CDeflateChunkEncoder on every thread: in 1 MiB chunks counted from the
// part's start, each compressed on its own by libdeflate, so the bytes are
// the same for any thread count; an edit that copies nothing gives the
// bytes CStreamWriteFilterGzipParallel gives.
//
// A copied block is taken only when the 32 KiB before it (or, in a member
// that began less far back, all of that member's data before it) is the
// same in the new data: its back-references then find what they found.
//
// Everything written is decoded again on a thread of its own; Close fails
// ("Compression error") unless that gives exactly the new data.
class CStreamWriteFilterGzipSplice : public CStreamWriteFilterSplice
{
public:
    // --- construction
    // map and oldArchive (the old archive, for copying) are not owned.
    // level: deflate level 1-9 of the fresh parts, 0 for 6; threads:
    // workers, at least 1; budget: not owned, may be null.
    CStreamWriteFilterGzipSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive, int level,
                                 int threads, CMemoryBudget* budget = nullptr);
    ~CStreamWriteFilterGzipSplice() override;  // Abort unless closed

    // Also stops the encoder's workers and the decoding thread.
    void Abort() override;

    // Bytes of a block held back at most; larger blocks are compressed anew.
    static constexpr long long maxBlock = 8LL << 20;

private:
    bool Start() override;
    bool Fresh(const unsigned char* data, size_t length) override;
    bool Copy(const TSpliceBlock& block, const unsigned char* data) override;
    bool Copyable(const TSpliceBlock& block) override;
    bool Finish() override;

    bool OpenPart();
    bool ClosePart(bool last);
    bool CopyStored(const unsigned char* data, long long length);
    bool FlushBits();
    bool EncoderFailed();

    const int level;
    CDeflateChunkEncoder encoder;
    IDeflateSegmentEncoder::TSink sink;  // Emit; notes a refusal in sinkRefused
    bool sinkRefused = false;            // output failed: its record is the error
    CDeflateBitWriter bits;
    bool partOpen = false;
    uLong crc = 0;
    long long total = 0;
    CStreamWriteGzipCheck decoded;
    CStreamWriteFilterAsync checkThread;  // runs decoded beside the writer
};
