// CTrailingIndexCarrier: no wrapper at all; a chunk is whatever is there.
#include "TrailingIndexCarrier.h"

size_t CTrailingIndexCarrier::Unwrap(const unsigned char* data, size_t length, const unsigned char*& chunk,
                                     size_t& chunkLength) const
{
    chunk = data;
    chunkLength = length;
    return length;
}
