// CChildProcess: another program run as a child, its standard handles on pipes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "Estring.h"

// Command lines. Spaces (0x20) separate the arguments; a stretch between
// double quotes keeps its spaces, and the quotes themselves are removed. A
// backslash followed by '"' or '\' stands for that character, inside quotes
// or not; every other backslash, and every other byte (tabs and line feeds
// too), belongs to its argument as it is. The first argument is the program.

// Splits command into its arguments by the rule above.
void SplitCommandLine(const Estring& command, std::vector<std::string>& args);

// arg in the form in which SplitCommandLine gives it back as one argument,
// unchanged: bare when it is not empty and holds no space, '"' or '\';
// otherwise between double quotes with every '"' and '\' escaped.
Estring QuoteArgument(const Estring& arg);

// The child is started from the program search path (as a shell would find
// it), with the parent's environment. The parent's own standard handles are
// never changed; the child's are set up as it starts, and it inherits none of
// the pipe ends the parent keeps. The child starts with the default action
// for SIGPIPE and SIGXFSZ and no blocked signals, whatever the parent has set.
class CChildProcess
{
public:
    // Standard handles of the child to connect to pipes; a handle whose bit
    // is clear is the parent's, inherited unchanged.
    enum ERedirect {
        redirNone = 0,
        redirStdIn = 1,   // the parent writes, the child reads
        redirStdOut = 2,  // the child writes, the parent reads
        redirStdErr = 4   // the child writes, the parent reads with ReadErr
    };

    // --- construction
    // Creates the pipes and starts the program; reports nothing itself. A
    // non-empty directory becomes the child's working directory (the
    // parent's stays as it is); one that cannot be entered is a start error.
    CChildProcess(const Estring& command, ERedirect redirect, const Estring& directory = Estring());
    ~CChildProcess();  // closes the parent's pipe ends; neither waits nor kills
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // --- starting
    // True when the program was started.
    bool Ok() const { return execResult == 0; }
    // 0 when started; else the errno of the pipe or of the start
    // (ENOENT for a program that is not found).
    int StartError() const { return execResult; }
    // The child's process id; 0 when none was started.
    pid_t Pid() const { return pid; }

    // --- the child's standard input
    // Writes all count bytes, blocking while the pipe is full. False when the
    // input is not redirected or closed, or a write fails (EPIPE when the
    // child has ended).
    bool Write(const void* data, int count);
    // Closes the parent's end: the child reads the end of its input.
    void CloseIn();

    // --- the child's standard output and standard error
    // One read of at most count bytes, blocking until there is one. True with
    // count > 0; false with count 0 at the end of the output, when the read
    // fails, or when the handle is not redirected.
    bool Read(void* buffer, int& count);
    bool ReadErr(void* buffer, int& count);
    // errno of the last Read that failed; 0 when it ended at the end of the
    // output. Tells a failure from the end. (ReadErr keeps no such record.)
    int ReadErrorCode() const { return readError; }

    // --- the child's end
    // Waits until the child has ended: its exit code; -1 when it ended by a
    // signal, the wait failed, or no child was started. Later calls return
    // the same at once.
    int Wait();
    // After Wait: whether the child called exit, with which code (-1 when it
    // did not), and the signal that ended it (0 when none did).
    bool ExitedNormally() const;
    int ExitCode() const;
    int TermSignal() const;

    // Marks a descriptor of the parent as closed for children started later;
    // 0 or errno.
    static int SetNoInherit(unsigned long handle);

private:
    void CreatePipes(ERedirect redirect);
    void Spawn(const Estring& command, const Estring& directory);
    void CloseChildEnds();

    // Descriptors are -1 when absent (0 is a valid descriptor here).
    pid_t pid;      // 0 when no child was started
    int inRead;     // the child's standard input; closed once it has started
    int inWrite;    // the parent's end: Write, CloseIn
    int outRead;    // the parent's end: Read
    int outWrite;   // the child's standard output
    int errRead;    // the parent's end: ReadErr
    int errWrite;   // the child's standard error
    int execResult; // 0 when started, else errno
    int readError;  // errno of the last failed Read
    bool waited;    // Wait has finished; status holds the result
    bool waitFailed;
    int status;     // as waitpid reports it
};
