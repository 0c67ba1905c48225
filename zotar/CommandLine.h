// The command line: arguments into TParameters, list files, --help, --version.
#pragma once

#include "Parameters.h"

enum EParseResult
{
    parseRun,      // every argument accepted: run the operation
    parseFailed,   // an argument was refused; its message has been printed
    parseHelp,     // --help was given: print the usage text, exit 0
    parseVersion   // --version was given: print the versions, exit 0
};

// Reads argv[1..argc-1] from left to right into params; stops after the
// first argument that fails. Once all are read, refuses an option that the
// operation cannot use (-C with -d, --wildcards with -u).
EParseResult ParseArguments(int argc, const char* const* argv, TParameters& params);

// The argument's text translated from the console's code page.
Estring CommandLineToFnString(const Estring& arg);

// Adds each line of the list file to names ("-": standard input); a line
// loses its trailing carriage returns, may be of any length, and is skipped
// when that leaves it empty. False, with
// the message printed here, when the file cannot be opened or read to its
// end or holds a NUL byte.
bool ReadFileList(FnStringCollection& names, const Estring& fileName);

void PrintUsage();
void PrintVersion();

// The whole program: parse, run, and turn the outcome into the exit status.
int ZotarMain(int argc, char** argv);
