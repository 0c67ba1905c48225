// CArchiveIndexFile: the index of an indexed archive, read from the end of
// its file.
#pragma once

#include "ArchiveIndex.h"
#include "FileReadAt.h"
#include "IndexReadResult.h"

// The entry point of whatever uses an index (an edit that copies pieces, a
// test of the archive): the carrier's tail is read from the file's last
// bytes, then exactly the carrier, and the index is believed only when the
// carrier and the index check throughout and the index begins where the
// file's data end (see CIndexCarrier::Read). For xz and bzip2 the carrier
// is the decoded last piece (an xz stream, a bzip2 stream), which is found
// from the file's end and decoded alone. The other pieces are not read;
// their CRC-32s are there for whoever copies or decodes them.
class CArchiveIndexFile
{
public:
    // The index of file (open), an archive of format. Returns 0 with result
    // holding the index or the first rule it broke (badTrailer when the
    // file ends in no carrier of the format; badCarrier for a format that
    // keeps no index: plain), or an errno value when the file could not be
    // read.
    static int Read(CFileReadAt& file, EIndexFormat format, TIndexReadResult& result);
};
