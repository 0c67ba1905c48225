// CBZip2LastStream: the bzip2 stream that ends a file, found by its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FileReadAt.h"

// Nothing at a bzip2 stream's end tells where it began, but every stream
// begins on a byte with "BZh", the block size digit and the magic of its
// first block (or of its end, when empty): ten bytes that coded data
// practically never repeat (one chance in 2^80 at a byte). The last such
// start is taken for the last stream's, and confirmed by decoding exactly
// one stream from there to the file's end; only that one is decoded, so a
// file that does not end in the stream sought costs at most a block's
// decoding. Used to find the stream that carries an archive index behind
// the tar.
class CBZip2LastStream
{
public:
    // Looks, from the end of file (fileLength bytes) backwards through at
    // most the bytes a stream of limit decoded bytes can take, for the
    // last stream start; found when the stream there decodes, checks and
    // all, to at most limit bytes beginning with prefix[0, prefixLength),
    // and ends the file. Returns 0 with found true, start its offset
    // and decoded what it holds; 0 with found false when there is none; or
    // an errno value when the file could not be read.
    static int Find(CFileReadAt& file, long long fileLength, uint64_t limit, const unsigned char* prefix,
                    size_t prefixLength, long long& start,
                    std::vector<unsigned char>& decoded, bool& found);
};
