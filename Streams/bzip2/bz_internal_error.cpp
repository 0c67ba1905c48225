// bz_internal_error: libbz2's report of an inconsistency inside itself.
#include <cstdio>

// Called by a libbz2 built without its own standard I/O. It only reports:
// libbz2 goes on after it returns.
extern "C" void bz_internal_error(int code)
{
    std::fprintf(stderr, "Internal Error in BZip2 library: Error code %d\n", code);
}
