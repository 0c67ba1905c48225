// TIndexReadResult: what reading an archive index gave, or why it was refused.
#pragma once

#include <cstdint>

#include "ArchiveIndex.h"

// The first rule an index (or its carrier) broke; none when it was taken.
enum class EIndexFault : unsigned char {
    none = 0,
    tooShort,          // fewer bytes than a header and a checksum
    badMagic,          // no index magic at its start
    badVersion,        // a version this reader does not know
    badChecksum,       // the CRC-32 of its bytes does not match
    badFormat,         // unknown format or coding, or reserved bits set
    badRecords,        // records that do not decode to the length stated
    countTooLarge,     // a count needs more bytes than are present
    truncated,         // a record runs past the end of the bytes
    trailingBytes,     // bytes left between the last record and the checksum
    valueTooLarge,     // an offset or length beyond CArchiveIndex::maxValue
    pieceEmpty,        // a piece with no compressed bytes or no tar bytes
    pieceOrder,        // pieces overlap or go back in the file
    pieceOutside,      // a piece reaches past the compressed length
    pieceTiling,       // the pieces leave a gap or overlap in the tar
    memberAlignment,   // a member's header not on 512-byte blocks
    memberOrder,       // members overlap or go back in the tar
    memberOutside,     // a member reaches past the tar's length
    nameShared,        // a name shares other bytes with the one before than its writer would
    badCarrier,        // the carrier's framing is not what its writer makes
    badTrailer,        // the carrier's trailer is missing or wrong
    wrongFormat,       // the index is for another format than its carrier
    misplaced,         // the index does not begin where it says it does
};

struct TIndexReadResult
{
    EIndexFault fault = EIndexFault::none;
    CArchiveIndex index;    // valid only when fault is none
    uint32_t checksum = 0;  // the index's stored CRC-32, when it got that far

    bool Ok() const { return fault == EIndexFault::none; }
};

// A short English name of a fault, for test output and debugging traces.
const char* IndexFaultName(EIndexFault fault);
