// The bzip2 row of the codec table.
#pragma once

#include "CodecRow.h"

extern const TCodecRow bzip2Codec;
