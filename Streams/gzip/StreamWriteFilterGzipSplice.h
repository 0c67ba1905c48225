// CStreamWriteFilterGzipSplice: gzip output of an edit that copies the old
// archive's untouched deflate blocks bit for bit.
#pragma once

#include <memory>
#include <vector>

#include "DeflateBitWriter.h"
#include "DeflateSegmentEncoder.h"
#include "FileReadAt.h"
#include "StreamWriteFilterAsync.h"
#include "StreamWriteFilterSplice.h"
#include "StreamWriteGzipCheck.h"

// The output is one gzip member: a header, one deflate stream made of
// copied blocks and fresh parts, and the CRC-32 and size of the new data.
//
// Deflate blocks are not byte aligned: a copied block is shifted to the
// output's bit position, its last-block bit cleared (the stream always ends
// with a fresh part's last block). A stored block cannot be shifted (its
// length fields follow a byte boundary that moves with it), so it is
// written anew, as a stored block with the same content. A fresh part
// starts with the bits pending before it and with the 32 KiB before it as
// window, and ends with a sync flush, byte aligned, before a copy.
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
    // map and oldArchive (the old archive, for copying) are not owned;
    // encoder compresses the fresh parts and is owned.
    CStreamWriteFilterGzipSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive,
                                 IDeflateSegmentEncoder* encoder);
    ~CStreamWriteFilterGzipSplice() override;  // Abort unless closed

    // Also stops the decoding thread.
    void Abort() override;

    // Bytes of a block held back at most; larger blocks are compressed anew.
    static constexpr long long maxBlock = 8LL << 20;

private:
    bool Fresh(const unsigned char* data, size_t length) override;
    bool Copy(const TSpliceBlock& block, const unsigned char* data) override;
    bool Copyable(const TSpliceBlock& block) override;
    bool Finish() override;

    bool Start();
    bool OpenPart();
    bool ClosePart(bool last);
    bool CopyStored(const unsigned char* data, long long length);
    bool CopyBits(long long bit, long long end);
    bool FlushBits();
    bool EncoderFailed();
    bool ReadFailed(int rc);

    CFileReadAt& oldArchive;  // not owned
    std::unique_ptr<IDeflateSegmentEncoder> encoder;
    IDeflateSegmentEncoder::TSink sink;
    CDeflateBitWriter bits;
    bool started = false;
    bool partOpen = false;
    unsigned long crc = 0;
    long long total = 0;
    std::vector<unsigned char> chunk;  // old compressed bytes being copied
    CStreamWriteGzipCheck decoded;
    CStreamWriteFilterAsync checkThread;  // runs decoded beside the writer
};
