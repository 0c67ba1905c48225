// The plain tar row of the codec table: an archive with no compression.
#pragma once

#include "CodecRow.h"

extern const TCodecRow plainCodec;

// True when block (512 bytes) is a tar header whose checksum holds, by the
// unsigned sum or by the signed one that old writers used.
bool IsTarHeader(const unsigned char* block);
