// LibdeflateOwners: libdeflate's compressors and decompressors owned by
// unique_ptr, freed the way libdeflate frees them.
#pragma once

#include <libdeflate.h>

#include <memory>

struct TLibdeflateFree
{
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

using TLibdeflateCompressor = std::unique_ptr<libdeflate_compressor, TLibdeflateFree>;
using TLibdeflateDecompressor = std::unique_ptr<libdeflate_decompressor, TLibdeflateFree>;
