// TIndexMember: where one tar member lies in the tar an archive index describes.
#pragma once

#include <string>

// A member as zotar matches it: its name after pax and GNU long names are
// applied, and the extent of its header blocks (every extension header in
// front of it included) and of its data. The data follow the header blocks
// at once and are padded to whole 512-byte blocks.
struct TIndexMember
{
    std::string name;        // name as zotar matches it
    std::string linkTarget;  // target of a link, else empty
    long long headerOffset = 0;  // offset in the tar of its first header block
    long long headerLength = 0;  // bytes of header blocks, a multiple of 512
    long long dataLength = 0;    // bytes of data stored, without the padding
    char typeFlag = '0';         // the type flag of its own header

    // Offset in the tar of its first data byte.
    long long DataOffset() const { return headerOffset + headerLength; }
    // Offset just behind its last block, padding included.
    long long End() const { return DataOffset() + (dataLength + 511) / 512 * 512; }

    bool operator==(const TIndexMember&) const = default;
};
