// CInterruptCleanup: the registry of the temporary file and the child, and
// the undoing of both when a signal ends zotar.
#include "InterruptCleanup.h"

#include "FileSystem.h"
#include "StatusLine.h"
#include "Terminal.h"

CInterruptCleanup::CChildGuard::~CChildGuard()
{
    if (!hold.owns_lock())
        hold.lock();
    cleanup.child.Close();
}

void CInterruptCleanup::CChildGuard::Register(pid_t pid)
{
    if (pid > 0)
        (void)cleanup.child.Open(pid);
    hold.unlock();
}

void CInterruptCleanup::SetTemporary(const THold&, const Estring& name, const TFileStatus& file)
{
    tempName = name;
    tempFile = file;
}

void CInterruptCleanup::ClearTemporary(const THold&)
{
    tempName = "";
}

void CInterruptCleanup::SetCommitted(const THold&)
{
    committed = true;
}

void CInterruptCleanup::SetStatusLine(CStatusLine* line)
{
    THold hold(lock);
    statusLine = line;
}

// The lock is taken and never given back: nothing registered may change, and
// no rename may begin, before the watcher ends the process. Standard error
// is silenced once the line is erased, since what the main thread may still
// report about the child killed here is no news.
int CInterruptCleanup::OnSignal(int signal)
{
    lock.lock();
    if (committed) {
        lock.unlock();
        return -1;
    }
    if (statusLine != nullptr)
        statusLine->Clear();
    (void)DiscardStandardError();
    if (tempName.length() > 0)
        (void)DeleteFileIfSame(tempName.str(), tempFile);
    child.KillAndReap();
    return 128 + signal;
}
