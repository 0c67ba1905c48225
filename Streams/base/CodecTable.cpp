// CCodecTable: one line per format, in detection order.
#include "CodecTable.h"

#include "BZip2Codec.h"
#include "GzipCodec.h"
#include "PlainCodec.h"
#include "XzCodec.h"
#include "ZstdCodec.h"

namespace {

// Plain tar comes last: its recogniser checks a tar header, which the
// magic numbers of the others can never pass for.
const TCodecRow* const rows[] = {
    &gzipCodec,
    &bzip2Codec,
    &xzCodec,
    &zstdCodec,
    &plainCodec,
};

}  // namespace

std::span<const TCodecRow* const> CCodecTable::Rows() { return rows; }

const TCodecRow* CCodecTable::Detect(const unsigned char* head, int n)
{
    if (n <= 0)
        return nullptr;
    for (const TCodecRow* row : rows) {
        if (row->recognise(head, n))
            return row;
    }
    return nullptr;
}

const TCodecRow* CCodecTable::ForSwitch(char letter)
{
    for (const TCodecRow* row : rows) {
        if (letter != 0 && row->switchLetter == letter)
            return row;
    }
    return nullptr;
}

int CCodecTable::HighestLevel()
{
    int highest = 0;
    for (const TCodecRow* row : rows) {
        if (row->highLevel > highest)
            highest = row->highLevel;
    }
    return highest;
}
