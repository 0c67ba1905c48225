// The plain tar row: the archive's bytes pass as they are.
#include "PlainCodec.h"

#include "StreamReadFilterPlain.h"
#include "StreamWriteFilterPlain.h"

namespace {

const int offChecksum = 148, lenChecksum = 8, blockSize = 512;

// The checksum field: octal digits after optional blanks, ended by a NUL
// or a blank; -1 when it holds no number.
long ChecksumField(const unsigned char* field)
{
    int i = 0;
    while (i < lenChecksum && field[i] == ' ')
        i++;
    long value = 0;
    int digits = 0;
    for (; i < lenChecksum && field[i] >= '0' && field[i] <= '7'; i++, digits++)
        value = value * 8 + (field[i] - '0');
    if (digits == 0 || (i < lenChecksum && field[i] != ' ' && field[i] != '\0'))
        return -1;
    return value;
}

// An uncompressed archive by a first block whose tar checksum holds.
bool Recognise(const unsigned char* head, int n) { return n >= blockSize && IsTarHeader(head); }

IStreamReadFilter* MakeReader(IStreamRead* source, int, CMemoryBudget*, ISpliceMap*)
{
    return new CStreamReadFilterPlain(source);
}

IStreamWriteFilter* MakeWriter(IStreamWrite* target, int, int, CMemoryBudget*, IMemberIndex*)
{
    return new CStreamWriteFilterPlain(target);
}

}  // namespace

bool IsTarHeader(const unsigned char* block)
{
    long stored = ChecksumField(block + offChecksum);
    if (stored < 0)
        return false;
    long unsignedSum = 0, signedSum = 0;
    for (int i = 0; i < blockSize; i++) {
        bool inField = i >= offChecksum && i < offChecksum + lenChecksum;
        unsigned char c = inField ? ' ' : block[i];
        unsignedSum += c;
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || stored == signedSum;
}

// No levels, no library, nothing to splice: there is nothing to compress.
const TCodecRow plainCodec = {
    "plain tar", "a", 0, Recognise,
    0, 0, 0,
    nullptr, nullptr,
    MakeReader, MakeWriter, nullptr, nullptr,
    nullptr,
};
