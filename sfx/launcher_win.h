// What the Windows files of the module share: the platform layer
// (launcher_win.cpp), the run lock and sweep (sweep_win.cpp) and the end of
// the session (session_win.cpp).
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "launcher.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace quillon::sfx::win {

// The security of a run's private folder and lock, inherited by everything
// below: owner-only (the user and SYSTEM); for an elevated run, owned by the
// Administrators group with a protected DACL that lets only administrators
// and SYSTEM change anything, and the owner's implicit rights cut to reading
// the DACL (privatefolder_win.cpp).
class PrivateSecurity
{
public:
    explicit PrivateSecurity(bool elevated);
    ~PrivateSecurity();
    PrivateSecurity(const PrivateSecurity &) = delete;
    PrivateSecurity &operator=(const PrivateSecurity &) = delete;

    // nullptr (inherit the temporary folder's ACL) when no descriptor was made.
    SECURITY_ATTRIBUTES *attributes() { return m_descriptor ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes = {};
};

// Creates the folder `path` with `security`. With `hold` it is created and
// opened in one step, without delete sharing, so that nobody can rename it
// away while `held` stays open. The Win32 error, ERROR_SUCCESS when made.
DWORD createPrivateFolder(const std::wstring &path, PrivateSecurity &security, bool hold,
                          HANDLE &held);

// True when this process's token is elevated.
bool tokenIsElevated();

// The system's text for GetLastError(), `subject` in the place of its "%1".
std::string lastErrorText(const std::wstring &subject = std::wstring());

// "\\?\C:\x" / "\\?\UNC\server\share\x" from a full path.
std::wstring longPath(const std::wstring &path);

// Removes `dir` and everything below it; links are removed, never followed.
// Stops early, with false, once `stop` is set.
bool removeDirectoryTree(const std::wstring &dir, const std::atomic<bool> *stop = nullptr);

// The end of the session: a hidden window that hears of log-off and
// shutdown, ends the program's processes and lets the run clean up before
// the system ends the module.
void watchSessionEnd(Context &ctx);
// The program's job (may be null) and process, once started.
void sessionProgramStarted(HANDLE job, HANDLE process);
// The run has cleaned up: a session end in progress may let the module go.
void sessionRunFinished();
// True once the session is ending: clean-up is then brief.
bool sessionEnding();

} // namespace quillon::sfx::win
