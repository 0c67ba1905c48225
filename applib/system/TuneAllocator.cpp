// TuneAllocator: glibc's mmap and trim thresholds.
#include "TuneAllocator.h"

#include <malloc.h>

namespace {
const int mmapThreshold = 4 << 20;
const int trimThreshold = 8 << 20;
}

// A refusal (another allocator, as under the sanitizers) leaves the
// defaults: slower, never wrong.
void TuneAllocator()
{
    (void)mallopt(M_MMAP_THRESHOLD, mmapThreshold);
    (void)mallopt(M_TRIM_THRESHOLD, trimThreshold);
}
