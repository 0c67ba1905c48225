// CArchiveFormat: what an archive's first bytes say it is.
#pragma once

#include "CodecTable.h"
#include "Parameters.h"

// The compression of an archive is read from its first bytes, as tar and
// bsdtar do, so that a user need not say it: the first row of the codec
// table that recognises them names it (magic numbers, or for an
// uncompressed archive a first block whose tar checksum holds). -b and -x
// only check what is found.
class CArchiveFormat
{
public:
    enum EKind {
        kindEmpty,    // the file holds no byte
        kindUnknown,  // none of the formats
        kindKnown     // format names it
    };
    enum { headSize = CCodecTable::headSize };  // bytes Detect needs at the most

    // head: the file's first n bytes (fewer than headSize only for a
    // shorter file). format: set for kindKnown only.
    static EKind Detect(const unsigned char* head, int n, const TCodecRow*& format);

    // Sets params.codec from the head, or prints why the archive cannot be
    // edited (also when -b or -x named another format) and returns false.
    static bool Resolve(TParameters& params, const unsigned char* head, int n);
};
