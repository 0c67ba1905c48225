// CStreamFilterChildProcess: a child process seen as a read and write filter.
#pragma once

#include <atomic>
#include <mutex>

#include "ChildProcess.h"
#include "StreamReadFilterBase.h"
#include "StreamWriteFilterBase.h"
#include "Thread.h"

// The constructor starts command with its standard input and output on pipes
// (standard error stays the parent's). Read reads the child's output, Write
// writes its input. Four ways of use:
//
//   source        Read until false                     child -> caller
//   read filter   SetInput(in), Read until false       in -> input thread -> child -> caller
//   write filter  SetOutput(out), Write, Close(All)    caller -> child -> output thread -> out
//   pump          SetInput(in), SetOutput(out), Close(All)
//
// Whatever the use, in is read to its end; a child that stops reading early
// is no error unless RequireWholeInput was called.
// Once attached, in belongs to the input thread until the filter is destroyed
// and out to the output thread until Close has returned. Destroying the
// filter aborts it unless it was closed, and so always waits until the
// child has ended. Running out of memory in in or out on a copy thread is
// that thread's error (errMemory); the copying ends as after any error.
class CStreamFilterChildProcess : public CStreamReadFilterBase, public CStreamWriteFilterBase
{
public:
    // --- construction
    // A non-empty directory is the child's working directory (see
    // CChildProcess); one that cannot be entered is a start error.
    explicit CStreamFilterChildProcess(const Estring& command, const Estring& directory = Estring());
    ~CStreamFilterChildProcess() override;  // Abort unless closed

    // --- the child
    // Whether the child was started; if not, StartError is the errno
    // (ENOENT: no such program) and StartErrorMessage its text.
    bool Ok() const { return child.Ok(); }
    int StartError() const { return child.StartError(); }
    pid_t ChildPid() const { return child.Pid(); }  // 0 when not started
    Estring StartErrorMessage() const;
    // Ends the child's input (after the input thread has copied all of in)
    // and waits until the child has ended: its exit code, or -1 when it was
    // not started or ended by a signal. Later calls return the same at once.
    int WaitChild();
    // After WaitChild (or Close): how the child ended.
    bool ChildExitedNormally() const { return child.ExitedNormally(); }
    int ChildExitStatus() const { return child.ExitCode(); }  // -1 unless it exited
    int ChildSignal() const { return child.TermSignal(); }    // 0 unless a signal ended it

    // --- attaching streams; each at most once
    void SetInput(IStreamRead* in) override;   // starts the input thread
    // Called before SetInput: a child that stops taking its input before in
    // has ended is then a failure of the input thread ("Error writing to
    // child process", errStream), not a child that merely needed less.
    void RequireWholeInput() { wholeInputRequired = true; }
    void SetOutput(IStreamWrite* out) override;  // starts the output thread

    // --- reading the child's output
    // False at the end of the output, or after a failure, which GetReadError
    // then holds: a failed read of the pipe (errOS), or in the read-filter use
    // the error of in (at the end of the output Read waits until the input
    // thread has finished with in, to know).
    bool Read(void* buffer, int& count) override;

    // --- writing the child's input
    // False with "Error writing to child process" (errStream) in
    // GetWriteError when the child does not take the bytes.
    bool Write(const void* data, int count) override;
    // Ends the child's input, waits for the child and the copy threads. False
    // when a copy thread met an error in its stream (the input thread's when
    // both did), which GetWriteError then holds. How the child ended is no
    // part of the result: see WaitChild. Closes no stream below.
    bool Close() override;
    // As Close, but nothing more of the child's output reaches out (what
    // the child still writes is read and dropped); later Write and Close
    // fail. Abandons no stream below.
    void Abort() override;

private:
    class CInputThread : public CThread
    {
    public:
        explicit CInputThread(CStreamFilterChildProcess* filter) : filter(filter) {}

    protected:
        void ThreadFunc() override { filter->InputThreadFunc(); }

    private:
        CStreamFilterChildProcess* filter;
    };

    class COutputThread : public CThread
    {
    public:
        explicit COutputThread(CStreamFilterChildProcess* filter) : filter(filter) {}

    protected:
        void ThreadFunc() override { filter->OutputThreadFunc(); }

    private:
        CStreamFilterChildProcess* filter;
    };

    void InputThreadFunc();
    void OutputThreadFunc();
    bool ReadInput(char* buffer, int& count);         // in->Read; an exception is an error
    bool WriteOutput(const char* buffer, int count);  // out->Write; the same
    bool Finish();
    void FinishInput();
    void DrainOutput();
    // Keeps the first error of a copy thread; the input thread's wins.
    void SetThreadError(const EStreamError& e, bool fromInput);
    EStreamError GetThreadError(bool inputOnly);

    CChildProcess child;
    std::mutex threadErrorLock;  // the copy threads may end at the same moment
    EStreamError threadError;
    bool threadErrorFromInput;
    bool wholeInputRequired;
    bool closed = false;
    std::atomic<bool> abandoned{false};  // read by the output thread
    CInputThread inputThread;
    COutputThread outputThread;
};
