// CArchiveFormat: what an archive's first bytes say it is.
#pragma once

#include "Parameters.h"

// The compression of an archive is read from its first bytes, as tar and
// bsdtar do, so that a user need not say it: gzip, bzip2, xz and zstd by
// their magic numbers, and an uncompressed archive by a first block whose
// tar checksum holds. -b and -x only check what is found.
class CArchiveFormat
{
public:
    enum EKind {
        kindEmpty,    // the file holds no byte
        kindUnknown,  // none of the formats
        kindKnown     // format names it
    };
    enum { headSize = 512 };  // bytes Detect needs at the most

    // head: the file's first n bytes (fewer than headSize only for a
    // shorter file).
    static EKind Detect(const unsigned char* head, int n, TParameters::ECompressor& format);

    // True when block (512 bytes) is a tar header whose checksum holds, by
    // the unsigned sum or by the signed one that old writers used.
    static bool IsTarHeader(const unsigned char* block);

    // "gzip", "bzip2", "xz", "zstd" or "plain tar".
    static const char* Name(TParameters::ECompressor format);

    // Sets params.compressor from the head, or prints why the archive
    // cannot be edited and returns false.
    static bool Resolve(TParameters& params, const unsigned char* head, int n);
};
