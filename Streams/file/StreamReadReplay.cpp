// CStreamReadReplay: the kept head first, then the rest of the source.
#include "StreamReadReplay.h"

#include <cstring>

CStreamReadReplay::CStreamReadReplay(IStreamRead& src) : source(src) {}

CStreamReadReplay::~CStreamReadReplay() {}

bool CStreamReadReplay::ReadHead()
{
    // A pipe may deliver fewer bytes per read than asked for.
    while (headLength < headLimit) {
        int n = headLimit - headLength;
        if (!source.Read(head + headLength, n))
            break;
        headLength += n;
    }
    if (source.GetReadError().Failed()) {
        error = source.GetReadError();
        return false;
    }
    return true;
}

bool CStreamReadReplay::Read(void* buffer, int& length)
{
    if (replayed < headLength) {
        int n = length < headLength - replayed ? length : headLength - replayed;
        memcpy(buffer, head + replayed, static_cast<size_t>(n));
        replayed += n;
        length = n;
    } else if (!source.Read(buffer, length)) {
        error = source.GetReadError();
        return false;
    }
    bytesRead.fetch_add(length, std::memory_order_relaxed);
    return true;
}
