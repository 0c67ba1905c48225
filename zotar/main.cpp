// zotar's entry point.
#include <new>

#include "CommandLine.h"
#include "TuneAllocator.h"
#include "zotar.h"

// Running out of memory on the main thread ends the run here, after the
// objects of the edit have been unwound: the compressor abandoned, the
// temporary file removed (see CArchiveReplacement), the child waited for.
int main(int argc, char** argv)
{
    TuneAllocator();
    try {
        return ZotarMain(argc, argv);
    } catch (const std::bad_alloc&) {
        CTarProcessor::ReportOutOfMemory();
        return 1;
    }
}
