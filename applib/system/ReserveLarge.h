// ReserveLarge: room for a buffer of megabytes, in huge pages where the
// system gives them on request.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Asks the system to back [begin, end) with huge pages where it gives them
// on request, for the whole huge pages that range holds; a range under one
// huge page, or a refusal, changes nothing. The range must not have been
// touched yet for the advice to matter.
void AdviseHugePages(const void* begin, const void* end);

// Makes buffer's capacity at least count elements, keeping its contents,
// and asks the system to back the room not yet touched with huge pages. A
// buffer of megabytes filled once costs a page fault per 4 KiB otherwise,
// and under virtualisation a fault can cost tens of microseconds: filling
// 64 MiB took 0.2-0.3 s in 4 KiB pages and 0.01 s in 2 MiB pages on the
// bench machine, whose kernel backs memory with huge pages only where asked
// (transparent_hugepage "madvise"). Where the system gives none, or always
// does, this is reserve alone.
template <class T>
void ReserveLarge(std::vector<T>& buffer, size_t count)
{
    if (buffer.capacity() >= count)
        return;
    buffer.reserve(count);
    AdviseHugePages(buffer.data() + buffer.size(), buffer.data() + buffer.capacity());
}

// Replaces out with the bytes produce(room, bound, produced) writes into
// room of bound bytes left uninitialised, where it returns true; out is
// left as it was where it returns false. An encoder is given room for the
// worst case, which is many times what it writes: a vector would zero all
// of it and fault in every page, this touches only the pages written.
template <class Produce>
bool ProduceIntoRoom(size_t bound, std::vector<unsigned char>& out, Produce produce)
{
    std::unique_ptr<unsigned char[]> room(new unsigned char[bound]);
    size_t produced = 0;
    if (!produce(room.get(), bound, produced) || produced > bound)
        return false;
    out.assign(room.get(), room.get() + produced);
    return true;
}
