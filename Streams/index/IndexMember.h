// TIndexMember: where one tar member lies in the tar an archive index describes.
#pragma once

#include <string>

// A member as zotar matches it: its name after pax and GNU long names are
// applied, and the extent of its header blocks (every extension header in
// front of it included) and of its data. The data follow the header blocks
// at once and are padded to whole 512-byte blocks. The rest is what a
// listing shows of it, so that the index alone can list the archive.
struct TIndexMember
{
    std::string name;        // name as zotar matches it
    std::string linkTarget;  // target of a link, else empty
    long long headerOffset = 0;  // offset in the tar of its first header block
    long long headerLength = 0;  // bytes of header blocks, a multiple of 512
    long long dataLength = 0;    // bytes of data stored, without the padding
    char typeFlag = '0';         // the type flag of its own header
    unsigned mode = 0;           // permission bits, 07777 at most
    long long uid = 0;
    long long gid = 0;
    std::string user;            // owner's name; empty when none is stored
    std::string group;
    long long listedSize = 0;    // size as listed: a sparse member's whole size
    long long mtime = 0;         // seconds since 1970, negative before
    long long devMajor = 0;      // character and block devices
    long long devMinor = 0;

    // Offset in the tar of its first data byte.
    long long DataOffset() const { return headerOffset + headerLength; }
    // Offset just behind its last block, padding included.
    long long End() const { return DataOffset() + (dataLength + 511) / 512 * 512; }

    bool operator==(const TIndexMember&) const = default;
};
