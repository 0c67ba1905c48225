// The child-process filter: the child's pipes as a stream, and the two copy
// threads that connect them to attached streams.
#include "StreamFilterChildProcess.h"

#include <new>

#include "OSErrorMessage.h"

namespace {

const int copyBufferSize = 4096;

EStreamError WriteToChildFailed() { return EStreamError(EStreamError::errStream, 0, "Error writing to child process"); }

}  // namespace

CStreamFilterChildProcess::CStreamFilterChildProcess(const Estring& command, const Estring& directory)
    : child(command, static_cast<CChildProcess::ERedirect>(CChildProcess::redirStdIn | CChildProcess::redirStdOut),
            directory),
      threadErrorFromInput(false), wholeInputRequired(false), inputThread(this), outputThread(this)
{
}

// Abort joins both copy threads, so none of them runs when the members go.
CStreamFilterChildProcess::~CStreamFilterChildProcess() { Abort(); }

Estring CStreamFilterChildProcess::StartErrorMessage() const
{
    return child.Ok() ? Estring() : GetOSErrorMsg(child.StartError());
}

// --- attaching streams

void CStreamFilterChildProcess::SetInput(IStreamRead* in)
{
    input = in;
    inputThread.Start();
    if (inputThread.StartResult() != 0) {
        // Nobody will feed the child: let it see the end of its input.
        SetThreadError(EStreamError::FromOS(inputThread.StartResult()), true);
        child.CloseIn();
    }
}

void CStreamFilterChildProcess::SetOutput(IStreamWrite* out)
{
    output = out;
    outputThread.Start();
    if (outputThread.StartResult() != 0)
        SetThreadError(EStreamError::FromOS(outputThread.StartResult()), false);
}

// --- the copy threads

// Reads in to its end even when the child stops taking data, then ends the
// child's input, so that in the read-filter use the child can finish.
void CStreamFilterChildProcess::InputThreadFunc()
{
    char buffer[copyBufferSize];
    bool childTakes = true;
    for (;;) {
        int n = copyBufferSize;
        if (!ReadInput(buffer, n))
            break;
        if (childTakes && n > 0)
            childTakes = child.Write(buffer, n);
    }
    child.CloseIn();
    if (input->GetReadError().Failed())
        SetThreadError(input->GetReadError(), true);
    else if (!childTakes && wholeInputRequired)
        SetThreadError(WriteToChildFailed(), true);
}

// Drains the child to the end of its output even when out has failed, so that
// the child never stalls on a full pipe; out sees no Write after a failed one.
void CStreamFilterChildProcess::OutputThreadFunc()
{
    char buffer[copyBufferSize];
    bool outputTakes = true;
    for (;;) {
        int n = copyBufferSize;
        if (!child.Read(buffer, n))
            break;
        if (outputTakes)
            outputTakes = !abandoned && WriteOutput(buffer, n);
    }
    if (output->GetWriteError().Failed())
        SetThreadError(output->GetWriteError(), false);
    else if (child.ReadErrorCode() != 0)
        SetThreadError(EStreamError::FromOS(child.ReadErrorCode()), false);
}

bool CStreamFilterChildProcess::ReadInput(char* buffer, int& count)
{
    try {
        return input->Read(buffer, count);
    } catch (const std::bad_alloc&) {
        SetThreadError(EStreamError::OutOfMemory(), true);
        return false;
    }
}

bool CStreamFilterChildProcess::WriteOutput(const char* buffer, int count)
{
    try {
        return output->Write(buffer, count);
    } catch (const std::bad_alloc&) {
        SetThreadError(EStreamError::OutOfMemory(), false);
        return false;
    }
}

void CStreamFilterChildProcess::SetThreadError(const EStreamError& e, bool fromInput)
{
    std::lock_guard<std::mutex> hold(threadErrorLock);
    if (threadError.Failed() && (threadErrorFromInput || !fromInput))
        return;
    threadError = e;
    threadErrorFromInput = fromInput;
}

EStreamError CStreamFilterChildProcess::GetThreadError(bool inputOnly)
{
    std::lock_guard<std::mutex> hold(threadErrorLock);
    if (inputOnly && !threadErrorFromInput)
        return EStreamError();
    return threadError;
}

// --- reading and writing the child

bool CStreamFilterChildProcess::Read(void* buffer, int& count)
{
    if (child.Read(buffer, count))
        return true;
    if (child.ReadErrorCode() != 0) {
        CStreamReadFilterBase::error = EStreamError::FromOS(child.ReadErrorCode());
    } else {
        // The output ended; when in failed, that is why. The input thread
        // has ended its copy or does so once in reaches its end.
        (void)inputThread.Wait();
        EStreamError inputError = GetThreadError(true);
        if (inputError.Failed())
            CStreamReadFilterBase::error = inputError;
    }
    return false;
}

bool CStreamFilterChildProcess::Write(const void* data, int count)
{
    if (abandoned)
        return RefuseAfterAbort(CStreamWriteFilterBase::error);
    if (child.Write(data, count))
        return true;
    CStreamWriteFilterBase::error = WriteToChildFailed();
    return false;
}

// --- closing

// Lets the input thread copy all of in first (it ends the child's input
// itself), or ends the input at once when there is no thread.
void CStreamFilterChildProcess::FinishInput()
{
    (void)inputThread.Wait();  // a failed start was recorded by SetInput
    child.CloseIn();
}

// Empties the child's output when the output thread could not be started,
// so that the child cannot stall on a full pipe while Close waits for it.
void CStreamFilterChildProcess::DrainOutput()
{
    char buffer[copyBufferSize];
    int n = copyBufferSize;
    while (child.Read(buffer, n))
        n = copyBufferSize;
}

int CStreamFilterChildProcess::WaitChild()
{
    FinishInput();
    return child.Wait();
}

bool CStreamFilterChildProcess::Close()
{
    if (abandoned)
        return RefuseAfterAbort(CStreamWriteFilterBase::error);
    closed = true;
    return Finish();
}

void CStreamFilterChildProcess::Abort()
{
    if (closed || abandoned)
        return;
    abandoned = true;
    (void)Finish();
}

bool CStreamFilterChildProcess::Finish()
{
    FinishInput();
    if (outputThread.StartResult() != 0)
        DrainOutput();
    (void)child.Wait();  // how the child ended is for the caller to ask
    (void)outputThread.Wait();
    EStreamError e = GetThreadError(false);
    if (!e.Failed())
        return true;
    CStreamWriteFilterBase::error = e;
    return false;
}
