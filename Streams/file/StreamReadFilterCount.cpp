// CStreamReadFilterCount: byte counting between two read streams.
#include "StreamReadFilterCount.h"

// Forwards each kind of read to input and, only when it succeeds, adds its bytes to one running
// total, mirrored into an atomic if one was published.
bool CStreamReadFilterCount::Read(void* buffer, int& length)
{
    if (!input->Read(buffer, length))
        return false;
    Add(length);
    return true;
}

bool CStreamReadFilterCount::ReadBlock(void* buffer, int count)
{
    if (!input->ReadBlock(buffer, count))
        return false;
    Add(count);
    return true;
}

bool CStreamReadFilterCount::Skip(long long count)
{
    if (!input->Skip(count))
        return false;
    Add(count);
    return true;
}

void CStreamReadFilterCount::Add(long long count)
{
    position += count;
    // Relaxed order is enough for the number alone; it orders no other data.
    if (published != nullptr)
        published->store(position, std::memory_order_relaxed);
}
