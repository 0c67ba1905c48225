// ReserveLarge: a large buffer's room advised for huge pages.
#include "ReserveLarge.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uintptr_t hugePage = uintptr_t{2} << 20;

}  // namespace

// The advice covers whole pages inside the range only; the part of a huge
// page that the range does not fill stays in small pages, as the kernel
// backs a huge page only where the whole of it lies in the advised range.
void AdviseHugePages(const void* begin, const void* end)
{
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + hugePage - 1) / hugePage * hugePage;
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) / hugePage * hugePage;
    if (to > from)
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
