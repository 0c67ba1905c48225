// CArchiveFormat: magic numbers and the tar checksum.
#include "ArchiveFormat.h"

#include <cstdio>
#include <cstring>

#include "EscapeName.h"

namespace {

const int offChecksum = 148, lenChecksum = 8;

bool StartsWith(const unsigned char* head, int n, const unsigned char* magic, int length)
{
    return n >= length && memcmp(head, magic, static_cast<size_t>(length)) == 0;
}

// A zstd frame, or a skippable frame (pzstd puts one first) whose magic is
// 0x184D2A50 to 0x184D2A5F, little-endian.
bool IsZstd(const unsigned char* head, int n)
{
    static const unsigned char frame[] = {0x28, 0xB5, 0x2F, 0xFD};
    if (StartsWith(head, n, frame, 4))
        return true;
    return n >= 4 && (head[0] & 0xF0) == 0x50 && head[1] == 0x2A && head[2] == 0x4D && head[3] == 0x18;
}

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

const char* SwitchFormatName(TParameters::ECompressor format)
{
    return format == TParameters::cmpBZip2 ? "-b asks for bzip2" : "-x asks for xz";
}

}  // namespace

bool CArchiveFormat::IsTarHeader(const unsigned char* block)
{
    long stored = ChecksumField(block + offChecksum);
    if (stored < 0)
        return false;
    long unsignedSum = 0, signedSum = 0;
    for (int i = 0; i < 512; i++) {
        bool inField = i >= offChecksum && i < offChecksum + lenChecksum;
        unsigned char c = inField ? ' ' : block[i];
        unsignedSum += c;
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || stored == signedSum;
}

CArchiveFormat::EKind CArchiveFormat::Detect(const unsigned char* head, int n, TParameters::ECompressor& format)
{
    static const unsigned char gzip[] = {0x1F, 0x8B};
    static const unsigned char xz[] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
    if (n <= 0)
        return kindEmpty;
    if (StartsWith(head, n, gzip, 2))
        format = TParameters::cmpGzip;
    else if (n >= 4 && head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' && head[3] <= '9')
        format = TParameters::cmpBZip2;
    else if (StartsWith(head, n, xz, 6))
        format = TParameters::cmpXz;
    else if (IsZstd(head, n))
        format = TParameters::cmpZstd;
    else if (n >= headSize && IsTarHeader(head))
        format = TParameters::cmpPlain;
    else
        return kindUnknown;
    return kindKnown;
}

const char* CArchiveFormat::Name(TParameters::ECompressor format)
{
    switch (format) {
    case TParameters::cmpGzip: return "gzip";
    case TParameters::cmpBZip2: return "bzip2";
    case TParameters::cmpXz: return "xz";
    case TParameters::cmpZstd: return "zstd";
    case TParameters::cmpPlain: return "plain tar";
    }
    return "unknown";
}

bool CArchiveFormat::Resolve(TParameters& params, const unsigned char* head, int n)
{
    Estring name = EscapeName(params.archive);
    TParameters::ECompressor found = TParameters::cmpGzip;
    switch (Detect(head, n, found)) {
    case kindEmpty:
        fprintf(stderr, "zotar: %s is empty, not a tar archive\n", name.str());
        return false;
    case kindUnknown:
        fprintf(stderr, "zotar: %s is not a tar archive (gzip, bzip2, xz, zstd or plain)\n", name.str());
        return false;
    case kindKnown:
        break;
    }
    if (params.compressorGiven && params.compressor != found) {
        fprintf(stderr, "zotar: %s is a%s %s archive, but %s\n", name.str(), found == TParameters::cmpXz ? "n" : "",
                Name(found), SwitchFormatName(params.compressor));
        return false;
    }
    params.compressor = found;
    return true;
}
