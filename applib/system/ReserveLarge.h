// ReserveLarge: room for a buffer of megabytes, in huge pages where the
// system gives them on request.
#pragma once

#include <cstddef>
#include <vector>

// Makes buffer's capacity at least bytes, keeping its contents, and asks
// the system to back the room not yet touched with huge pages. A buffer of
// megabytes filled once costs a page fault per 4 KiB otherwise, and under
// virtualisation a fault can cost tens of microseconds: filling 64 MiB took
// 0.2-0.3 s in 4 KiB pages and 0.01 s in 2 MiB pages on the bench machine,
// whose kernel backs memory with huge pages only where asked
// (transparent_hugepage "madvise"). Where the system gives none, or always
// does, this is reserve alone. Buffers under 2 MiB are reserved as usual.
void ReserveLarge(std::vector<unsigned char>& buffer, size_t bytes);
