// CStreamWriteFilterXzSplice: xz output of an edit that copies the old
// archive's untouched blocks byte for byte.
#pragma once

#include <cstdint>
#include <lzma.h>
#include <memory>
#include <vector>

#include "FileReadAt.h"
#include "StreamWriteFilterSplice.h"
#include "XzBlockEncoder.h"

// The output is one xz stream with the old archive's check type (as the map
// gives it before any data; CRC64 when none). Blocks are byte aligned and
// independent, so a kept block of the same check type is copied as it is;
// the data around a change and new data become fresh blocks of the
// encoder's size. The index is rebuilt from the blocks written.
//
// Checks: a copied block's bytes must be the ones the reader decoded
// (CRC-32 of them) and end in the check of the new data it stands for,
// which is why only CRC32 and CRC64 blocks are copied; fresh blocks are
// decoded again by their encoder; the index must account for exactly the
// new data. A failed check fails the write with "Compression error".
class CStreamWriteFilterXzSplice : public CStreamWriteFilterSplice
{
public:
    // --- construction
    // map and oldArchive are not owned; encoder is owned.
    CStreamWriteFilterXzSplice(IStreamWrite* output, ISpliceMap& map, CFileReadAt& oldArchive,
                               IXzBlockEncoder* encoder);
    ~CStreamWriteFilterXzSplice() override;  // Abort unless closed

    // Bytes of a block held back at most; larger blocks are compressed anew.
    static constexpr long long maxBlock = 32LL << 20;

private:
    bool Fresh(const unsigned char* data, size_t length) override;
    bool Copy(const TSpliceBlock& block, const unsigned char* data) override;
    bool Copyable(const TSpliceBlock& block) override;
    bool Finish() override;

    bool Start();
    bool EncodeFresh(size_t length);
    bool FlushFresh();
    bool AddRecord(lzma_vli unpadded, lzma_vli uncompressed);

    CFileReadAt& oldArchive;  // not owned
    std::unique_ptr<IXzBlockEncoder> encoder;
    bool started = false;
    lzma_check check = LZMA_CHECK_CRC64;
    lzma_index* index = nullptr;
    long long total = 0;
    std::vector<unsigned char> fresh;  // new data waiting for a fresh block
    std::vector<TXzBlock> encoded;
    std::vector<unsigned char> chunk;  // a copied block's bytes
};
