// CInterruptCleanup: what an interrupted edit must undo before zotar ends.
#pragma once

#include <mutex>
#include <sys/types.h>

#include "Estring.h"
#include "FileStatus.h"
#include "ProcessHandle.h"
#include "SignalWatcher.h"

class CStatusLine;

// The processor registers here what a signal must not leave behind: the
// temporary file it created and the tar it started. On SIGINT, SIGTERM or
// SIGHUP (taken by CSignalWatcher on its own thread) the status line is
// erased, the temporary file removed while it is still the one registered
// (never a file that another process put under its name), the child killed
// and reaped, and zotar ends with 128 + the signal number; the archive is
// untouched. Once the new archive has taken the old one's place the edit is
// complete, and later signals are ignored until zotar exits with the
// result of that edit.
//
// Registrations change under a hold (HoldOff) taken before the file or the
// child comes into being, so that a signal finds either nothing yet or the
// registration: never a file or child it does not know of.
class CInterruptCleanup : public ISignalHandler
{
public:
    using THold = std::unique_lock<std::mutex>;

    // A child registered for the lifetime of the guard: the constructor holds
    // signals off until Register, after the child has been started.
    class CChildGuard
    {
    public:
        explicit CChildGuard(CInterruptCleanup& cleanup) : cleanup(cleanup), hold(cleanup.HoldOff()) {}
        ~CChildGuard();
        CChildGuard(const CChildGuard&) = delete;
        CChildGuard& operator=(const CChildGuard&) = delete;

        // The started child (0: none was started); signals are taken again.
        void Register(pid_t pid);

    private:
        CInterruptCleanup& cleanup;
        THold hold;
    };

    // --- construction
    CInterruptCleanup() {}
    CInterruptCleanup(const CInterruptCleanup&) = delete;
    CInterruptCleanup& operator=(const CInterruptCleanup&) = delete;

    // --- registrations
    THold HoldOff() { return THold(lock); }
    // The temporary file `name`, which is `file`; one at a time.
    void SetTemporary(const THold& hold, const Estring& name, const TFileStatus& file);
    void ClearTemporary(const THold& hold);
    // The new archive is in place: nothing is to be undone any more.
    void SetCommitted(const THold& hold);
    // The line to erase; null for none. Not under a hold: the line is not
    // something to undo.
    void SetStatusLine(CStatusLine* line);

    // --- the signal
    int OnSignal(int signal) override;

private:
    std::mutex lock;
    Estring tempName;      // empty when no temporary file is registered
    TFileStatus tempFile;
    CProcessHandle child;  // closed when no child is registered
    bool committed = false;
    CStatusLine* statusLine = nullptr;
};
