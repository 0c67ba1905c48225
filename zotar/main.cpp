// zotar's entry point.
#include "CommandLine.h"

int main(int argc, char** argv)
{
    return ZotarMain(argc, argv);
}
