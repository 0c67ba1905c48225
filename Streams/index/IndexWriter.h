// CIndexWriter: an archive index in its byte form.
#pragma once

#include <cstddef>
#include <vector>

#include "ArchiveIndex.h"

// Writes the layout described in ArchiveIndex.h. It does not judge the
// model: an index that breaks a rule is written as it is, and CIndexReader
// refuses it.
class CIndexWriter
{
public:
    static constexpr unsigned char magic[8] = {0x89, 'Z', 'T', 'I', '\r', '\n', 0x1A, '\n'};
    static constexpr unsigned version = 1;
    static constexpr size_t headerBytes = 36;
    static constexpr size_t pieceBytes = 40;
    static constexpr size_t memberFixedBytes = 33;  // plus name and link target
    static constexpr size_t checksumBytes = 4;

    // Bytes the index takes, which do not depend on its offsets and lengths.
    static size_t Size(const CArchiveIndex& index);
    // Appends the index to out.
    static void Write(const CArchiveIndex& index, std::vector<unsigned char>& out);
    // Writes the CRC-32 of data[0, length - 4) into its last 4 bytes.
    static void Seal(unsigned char* data, size_t length);
};
