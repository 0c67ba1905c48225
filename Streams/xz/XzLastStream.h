// CXzLastStream: the xz stream that ends a file, found from its footer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FileReadAt.h"

// xz ends every stream in a footer that gives the size of the stream's
// index, and the index gives the sizes of its blocks, so the last stream's
// start is known from the file's last bytes without reading the data in
// front of it. Used to find the stream that carries an archive index
// behind the tar.
class CXzLastStream
{
public:
    // Looks for one whole xz stream of a single block at the end of file
    // (fileLength bytes) that decodes to at most limit bytes beginning with
    // prefix[0, prefixLength), and decodes it, checks and all. Returns 0 with found true, start its offset and
    // decoded what it holds; 0 with found false when the file does not end
    // in such a stream (no footer, stream padding, an index that does not
    // fit, more blocks, a larger size, a failed check); or an errno value
    // when the file could not be read.
    static int Find(CFileReadAt& file, long long fileLength, uint64_t limit, const unsigned char* prefix,
                    size_t prefixLength, long long& start,
                    std::vector<unsigned char>& decoded, bool& found);
};
