// Standard input, output and error held open before anything else is opened.
#pragma once

// Which of the three were closed when the process started.
struct TStandardHandles
{
    bool inputClosed = false;
    bool outputClosed = false;
    bool errorClosed = false;
    int error = 0;  // errno of opening /dev/null; 0 when all three are open now
};

// Puts /dev/null (for reading on 0, for writing on 1 and 2) on each of the
// descriptors 0, 1 and 2 that is closed. A descriptor opened later always
// takes the lowest free number, so while one of the three is closed the
// next file or pipe the process opens would become its standard input,
// output or error, and reads or writes meant for those would reach it.
// Call first, while the process has no other thread.
TStandardHandles OpenStandardHandles();
