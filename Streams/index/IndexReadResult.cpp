// TIndexReadResult: names of the faults an index can be refused for.
#include "IndexReadResult.h"

// Returns string literals, so the pointer stays valid and the caller frees nothing.
const char* IndexFaultName(EIndexFault fault)
{
    // Without a default label, a compiler that checks enum switches can report a new fault that
    // has no name here.
    switch (fault) {
    case EIndexFault::none: return "none";
    case EIndexFault::tooShort: return "too short";
    case EIndexFault::badMagic: return "bad magic";
    case EIndexFault::badVersion: return "bad version";
    case EIndexFault::badChecksum: return "bad checksum";
    case EIndexFault::badFormat: return "bad format";
    case EIndexFault::badRecords: return "bad records";
    case EIndexFault::countTooLarge: return "count too large";
    case EIndexFault::truncated: return "truncated";
    case EIndexFault::trailingBytes: return "trailing bytes";
    case EIndexFault::valueTooLarge: return "value too large";
    case EIndexFault::pieceEmpty: return "empty piece";
    case EIndexFault::pieceOrder: return "pieces out of order";
    case EIndexFault::pieceOutside: return "piece outside the archive";
    // Also given when the pieces stop early, such as at 1024 in a tar of 2048 bytes.
    case EIndexFault::pieceTiling: return "pieces do not tile the tar";
    // Covers a header length of 0 as well.
    case EIndexFault::memberAlignment: return "member not block aligned";
    case EIndexFault::memberOrder: return "members out of order";
    case EIndexFault::memberOutside: return "member outside the tar";
    // A shared count other than what SharedBytes computes is refused, even if the name decodes.
    case EIndexFault::nameShared: return "name shared wrongly";
    case EIndexFault::badCarrier: return "bad carrier";
    case EIndexFault::badTrailer: return "bad trailer";
    case EIndexFault::wrongFormat: return "wrong format";
    case EIndexFault::misplaced: return "misplaced";
    }
    // Reached only by a value cast from outside the enumerators, such as 200.
    return "unknown";
}
