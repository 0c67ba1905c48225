// ReadTrailing: counting the bytes behind a decompressor's last stream.
#include "ReadTrailing.h"

namespace {

// Adds length bytes at bytes to the count, which starts at the first
// non-zero byte.
void CountPiece(const unsigned char* bytes, size_t length, long long& trailing)
{
    size_t i = 0;
    while (trailing == 0 && i < length && bytes[i] == 0)
        i++;
    trailing += static_cast<long long>(length - i);
}

}  // namespace

bool ReadTrailing(IStreamRead* input, const void* held, size_t heldLength, long long& trailing,
                  EStreamError& error)
{
    CountPiece(static_cast<const unsigned char*>(held), heldLength, trailing);
    if (input == nullptr)
        return true;
    unsigned char buffer[16384];
    for (;;) {
        int n = sizeof buffer;
        if (!input->Read(buffer, n))
            break;
        CountPiece(buffer, static_cast<size_t>(n), trailing);
    }
    if (!input->GetReadError().Failed())
        return true;
    error = input->GetReadError();
    return false;
}
