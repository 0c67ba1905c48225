// The checks that can refuse an operation before anything is created.
#pragma once

#include "Parameters.h"

// Each prints its own refusal ("zotar: ...") and returns false.

// --level fits the range of the format's codec row (a format without levels
// takes any). Call once params.codec is final.
bool CheckLevel(const TParameters& params);

// -C DIR names a directory that tar can be started in.
bool CheckDirectory(const TParameters& params);

// No name of an update holds the archive or its temporary file: the named
// file itself, or a directory above either. Names are resolved as tar sees
// them (below params.directory; a symbolic link given as the name is stored
// as a link, so it holds nothing); names that do not exist are left to tar.
bool CheckArchiveOutsideNames(TParameters& params);

// Pipe mode reads the archive from standard input and writes it to
// standard output: neither may have been closed when zotar started, and
// the output must be no terminal; checked before anything is read.
bool CheckPipeEnds(const TParameters& params);

// The pipe's ends first; then the checks of the names and the directory an update needs, in that
// order; true for the other operations. The level is checked by the
// processor once the archive has named its format.
bool CheckBeforeRun(TParameters& params);
