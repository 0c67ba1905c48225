// CIndexReader: an archive index read from its bytes and checked throughout.
#pragma once

#include <cstddef>

#include "IndexReadResult.h"

// Reads the layout described in ArchiveIndex.h and believes it only when
// every rule there holds. Any bytes may come in: it neither throws nor
// reads outside them, and it allocates no more than the bytes present can
// fill, whatever the counts in them say.
class CIndexReader
{
public:
    // The index that takes exactly data[0, length). Returns a result whose
    // fault is none, or the first rule the bytes break.
    static TIndexReadResult Read(const unsigned char* data, size_t length);
    // True when the bytes at data begin with the index magic (length may be
    // short, then false).
    static bool StartsIndex(const unsigned char* data, size_t length);
};
