// ReserveLarge: a large buffer's room advised for huge pages.
#include "ReserveLarge.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t hugePage = size_t{2} << 20;

}  // namespace

// The advice covers whole pages inside the allocation only; the part of a
// huge page that the allocation does not fill stays in small pages, as the
// kernel backs a huge page only where the whole of it lies in the advised
// range. A refusal (no transparent huge pages) changes nothing.
void ReserveLarge(std::vector<unsigned char>& buffer, size_t bytes)
{
    if (buffer.capacity() >= bytes)
        return;
    buffer.reserve(bytes);
    if (bytes < hugePage)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.data() + buffer.size());
    const uintptr_t end = reinterpret_cast<uintptr_t>(buffer.data() + buffer.capacity());
    const uintptr_t from = (begin + page - 1) / page * page;
    const uintptr_t to = end / page * page;
    if (to > from)
        (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
