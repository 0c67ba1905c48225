// CIndexWriter: an archive index in its byte form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ArchiveIndex.h"

// Writes the layout described in ArchiveIndex.h. It does not judge the
// model: an index that breaks a rule is written as it is, and CIndexReader
// refuses it.
class CIndexWriter
{
public:
    static constexpr unsigned char magic[8] = {0x89, 'Z', 'T', 'I', '\r', '\n', 0x1A, '\n'};
    static constexpr unsigned version = 2;
    static constexpr size_t headerBytes = 48;
    static constexpr size_t pieceBytes = 40;
    // A member's columns, in their order: header offset less the end of the
    // member before, header length, data length, listed size less data
    // length, mtime less the mtime before, uid, gid, device major, device
    // minor, mode, type flag, bytes shared with the name before, the lengths
    // of the rest of the name, link target, user and group.
    static constexpr size_t memberColumns[] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 2, 1, 1, 4, 4, 4, 4};
    static constexpr size_t memberFixedBytes = 92;  // plus its strings
    // A name shares at most this many leading bytes with the one before:
    // what a reader rebuilds stays within a small multiple of the records.
    static constexpr size_t maxShared = 255;
    static constexpr size_t checksumBytes = 4;
    // Deflated records are believed to decode to at most this many times
    // their own length.
    static constexpr size_t maxExpansion = 32;
    // The most bytes of records an index may hold, coded or decoded (far
    // more than a carrier may take).
    static constexpr size_t maxRecordsBytes = size_t{1} << 31;

    // Leading bytes name shares with before, at most maxShared: the bytes
    // of name the records do not repeat.
    static size_t SharedBytes(const std::string& before, const std::string& name);
    // Bytes the index's records take decoded.
    static size_t RecordsSize(const CArchiveIndex& index);
    // Appends the index to out, its records deflated (stored when that
    // does not shrink them, or shrinks them beyond maxExpansion) or stored.
    static void Write(const CArchiveIndex& index, std::vector<unsigned char>& out,
                      EIndexCoding coding = EIndexCoding::deflate);
    // Writes the CRC-32 of data[0, length - 4) into its last 4 bytes.
    static void Seal(unsigned char* data, size_t length);
};
