// The gzip row of the codec table.
#pragma once

#include "CodecRow.h"

extern const TCodecRow gzipCodec;
