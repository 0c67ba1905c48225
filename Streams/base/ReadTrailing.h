// ReadTrailing: what a decompressor's input holds behind its last stream.
#pragma once

#include <cstddef>

#include "StreamInterfaces.h"

// Reads input to its end, so that every byte behind the last stream is
// seen: first the heldLength bytes at held (already taken from input, part
// of no stream), then the rest of input (none when input is null: it has
// ended already). Zero bytes up to the first non-zero
// one are padding; from that one on, every byte to the end counts and is
// added to trailing. trailing on entry: what the caller counted already
// (bytes it took for the start of a stream that did not come); when it is
// above 0 the count has begun, and zero bytes count too. False when input
// failed; its record is then copied into error.
bool ReadTrailing(IStreamRead* input, const void* held, size_t heldLength, long long& trailing,
                  EStreamError& error);
