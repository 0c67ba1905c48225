// TuneAllocator: how the C library's allocator serves the buffers of an edit.
#pragma once

// Called once, at the start of main, before any thread runs.
//
// An edit allocates and frees buffers of 128 KiB to a few MiB all the time:
// the data of each compressed chunk, the compressed bytes of each copied
// run, buffers that grow by doubling. glibc serves blocks from 128 KiB up
// with a fresh mmap each and gives them back with munmap, so every such
// buffer costs its pages' faults and zeroing again, and each munmap stops
// the other threads' processors for a TLB flush. Served from the heap
// instead (up to 4 MiB), and the heap trimmed only past 8 MiB of free top,
// the pages are reused: a --keep-compressed edit of the 100 MB bench
// archive takes about 4% less time. Larger blocks (xz dictionaries, zstd
// windows, bzip2's decoded blocks) are still mapped on their own and
// returned at once.
void TuneAllocator();
