// TParameters: the parsed command line, owned by main for the whole run.
#pragma once

#include "Estring.h"
#include "FnStringCollection.h"

struct TParameters
{
    enum EOperation : unsigned char { opNone = 0, opDelete = 1, opUpdate = 2 };
    enum ECompressor : unsigned char { cmpGzip = 0, cmpBZip2 = 1, cmpXz = 2 };

    TParameters() : operation(opNone), compressor(cmpGzip) {}
    TParameters(const TParameters&) = delete;
    TParameters& operator=(const TParameters&) = delete;

    EOperation operation;
    ECompressor compressor;
    Estring archive;            // exactly as typed; empty until the first plain argument
    FnStringCollection names;   // members to delete or update, case-insensitive set
};
