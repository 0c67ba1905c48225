// Terminal services: whether a handle is a terminal, how wide it is, and
// silencing standard error.
#pragma once

bool IsTerminal(int fd);

// The number of columns of the terminal on fd; 0 when unknown.
int TerminalColumns(int fd);

// From now on whatever the process writes to standard error goes nowhere;
// 0 or errno.
int DiscardStandardError();
