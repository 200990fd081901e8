// Windows module: the lock that shows a run is alive, and the sweep of the
// private directories earlier runs left behind.
//
// A run's lock is "<root>.lock" beside its directory, made before it and
// held open without delete sharing for the module's lifetime: nobody can
// open it for deletion until the module ends, however it ends.
#include "kept.h"
#include "launcher_win.h"
#include "sweep.h"

#include <aclapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace quillon::sfx {
namespace {

// Folds each character with towlower(); used to compare process image paths without regard to
// case.
std::wstring lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Strips the long-path prefix: "\\?\UNC\srv\share" becomes "\\srv\share" and "\\?\C:\x" becomes
// "C:\x", the forms process image names and users see.
std::wstring withoutLongPrefix(const std::wstring &path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// The lock text naming the directory open as `handle`; empty when unknown.
// By its file number only: the lock lies on the directory's volume, and the
// volume's serial number is not always known (it reads 0 on some systems
// while their mount service is down).
std::string directoryLockText(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return std::string();
    // The volume is always given as 0, so the text rests on the 64-bit file index alone, built
    // from its high and low halves.
    return runLockText(0, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// Marks the file to be deleted when its last handle closes; the handle must have been opened with
// DELETE access.
bool markForDeletion(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The SIDs new objects of this process are owned by: the user, the token's
// default owner, and for an elevated run the Administrators group, which
// owns its folders.
class OwnSids
{
public:
    // Reads the user and default owner SIDs from the process token. If the token cannot be opened
    // all three stay empty and owns() is false for everything.
    explicit OwnSids(bool elevated)
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        read(token, TokenUser, m_user);
        read(token, TokenOwner, m_owner);
        CloseHandle(token);
        // `size` goes in as the buffer size and comes back as the SID's real size.
        DWORD size = SECURITY_MAX_SID_SIZE;
        m_administrators.resize(size);
        if (!elevated || !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr,
                                             m_administrators.data(), &size))
            m_administrators.clear();
    }

    bool owns(HANDLE object) const
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // The owner SID points into `descriptor`, so every comparison is made before LocalFree
        // releases it.
        if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;
        const bool ours = owner && IsValidSid(owner) &&
                          ((!m_user.empty() && EqualSid(owner, sid(m_user, true))) ||
                           (!m_owner.empty() && EqualSid(owner, sid(m_owner, false))) ||
                           (!m_administrators.empty() &&
                            EqualSid(owner, const_cast<std::uint8_t *>(m_administrators.data()))));
        LocalFree(descriptor);
        return ours;
    }

private:
    static void read(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<std::uint8_t> &out)
    {
        DWORD size = 0;
        // The first call, without a buffer, only reports the size needed; a size of 0 leaves `out`
        // empty.
        GetTokenInformation(token, what, nullptr, 0, &size);
        out.resize(size);
        if (!size || !GetTokenInformation(token, what, out.data(), size, &size))
            out.clear();
    }
    // The buffers hold a TOKEN_USER or a TOKEN_OWNER whose SID pointer points back into the same
    // buffer, so the buffer must outlive the returned pointer.
    static PSID sid(const std::vector<std::uint8_t> &data, bool user)
    {
        const void *p = data.data();
        return user ? static_cast<const TOKEN_USER *>(p)->User.Sid
                    : static_cast<const TOKEN_OWNER *>(p)->Owner;
    }

    std::vector<std::uint8_t> m_user, m_owner, m_administrators;
};

class WinLock : public SweepSystem::Lock
{
public:
    // `sids` is borrowed from the WinSweepSystem that opened the lock and must outlive this
    // object.
    WinLock(HANDLE handle, const OwnSids &sids) : m_handle(handle), m_sids(sids) {}
    ~WinLock() override { CloseHandle(m_handle); }
    WinLock(const WinLock &) = delete;
    WinLock &operator=(const WinLock &) = delete;

    bool isOwnPlainFile() override
    {
        BY_HANDLE_FILE_INFORMATION info;
        // Directories and reparse points are refused, a link count above 1 refuses a hard link,
        // and the owner must be one of this process's own SIDs.
        return GetFileInformationByHandle(m_handle, &info) &&
               (info.dwFileAttributes &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
               info.nNumberOfLinks == 1 && m_sids.owns(m_handle);
    }
    // Opened without sharing: a live module holding it refused the open.
    bool hold() override { return true; }
    std::string text() override
    {
        // The handle was just opened, so ReadFile reads from the start; a failed read gives empty
        // text.
        char buffer[kRunLockMaxSize + 1];
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer, sizeof buffer, &got, nullptr))
            got = 0;
        return std::string(buffer, got);
    }
    // The file goes when the handle closes; only this file, whatever its
    // name is by then.
    void remove() override { markForDeletion(m_handle); }
    bool unchangedFor(int days) override
    {
        FILETIME written, now;
        // A failed time query counts as recently written, so the folder is kept.
        if (!GetFileTime(m_handle, nullptr, nullptr, &written))
            return false;
        GetSystemTimeAsFileTime(&now);
        const auto ticks = [](const FILETIME &time) {
            return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
        };
        constexpr std::uint64_t kTicksPerDay = 864000000000ull;
        // Both times are 100 ns ticks. A write time later than now, as after a clock change, gives
        // false instead of an underflowing difference; for 30 days 25,920,000,000,000 ticks must
        // have passed.
        return ticks(now) >= ticks(written) &&
               ticks(now) - ticks(written) >= static_cast<std::uint64_t>(days) * kTicksPerDay;
    }

private:
    HANDLE m_handle;
    const OwnSids &m_sids;
};

class WinSweepSystem : public SweepSystem
{
public:
    // `pattern`: the names of the base folder that may be locks.
    WinSweepSystem(std::wstring base, const wchar_t *pattern, bool elevated)
        : m_base(std::move(base)), m_pattern(pattern), m_sids(elevated)
    {
    }

    std::vector<std::string> listing() override
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        // FindExInfoBasic skips the short names; `m_pattern` narrows the listing to names that may
        // be locks, such as "qsfx-*".
        HANDLE search = FindFirstFileExW((m_base + L"\\" + m_pattern).c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            // Directories and reparse points cannot be lock files and are dropped.
            if ((found.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
                names.push_back(wideToUtf8(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    std::unique_ptr<Lock> openLock(const std::string &folder, bool &held) override
    {
        // Refused while the module that made it lives: it holds the lock
        // without delete sharing.
        const std::wstring path = pathOf(folder) + utf8ToWide(kRunLockSuffix);
        // Share mode 0 fails with a sharing violation while any other handle is open, the live
        // module's lock included. DELETE access lets remove() mark the file;
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself.
        HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // GetLastError() is read right after CreateFileW, before any other call can change it.
        held = lock == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
        if (lock == INVALID_HANDLE_VALUE)
            return nullptr;
        return std::make_unique<WinLock>(lock, m_sids);
    }

    Folder inspect(const std::string &folder) override
    {
        Folder found;
        const std::wstring dir = pathOf(folder);
        const DWORD attributes = GetFileAttributesW(dir.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            // Both "not found" codes mean nothing of that name; any other error, such as a denied
            // access, makes the folder Unknown and leaves it.
            found.kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                             ? FolderKind::Missing
                             : FolderKind::Unknown;
            return found;
        }
        // A reparse point, junctions included, is Other even when it is marked as a directory.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            found.kind = FolderKind::Other;
            return found;
        }
        found.kind = FolderKind::Folder;
        // Full sharing keeps this open from disturbing others. If it fails, the folder has no
        // identity and counts as not owned by this user, so the sweep leaves it.
        HANDLE handle = CreateFileW(
            dir.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
            nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return found;
        found.identity = directoryLockText(handle);
        found.ownedByUser = m_sids.owns(handle);
        CloseHandle(handle);
        return found;
    }

    bool inUse(const std::string &folder) override
    {
        const std::wstring dir = pathOf(folder);
        return runsFrom(dir) || heldBelow(dir);
    }

    bool remove(const std::string &folder, const std::atomic<bool> &stop) override
    {
        const std::wstring dir = pathOf(folder);
        // A removal also counts as complete when the folder is no longer there afterwards.
        return win::removeDirectoryTree(dir, &stop) ||
               GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
    }

    std::string displayPath(const std::string &folder) override
    {
        return wideToUtf8(withoutLongPrefix(pathOf(folder)));
    }

private:
    std::wstring pathOf(const std::string &folder) const
    {
        return m_base + L"\\" + utf8ToWide(folder);
    }

    // A process whose program lies below `dir` (a running image cannot be
    // removed, and removing its neighbours would break it).
    bool runsFrom(const std::wstring &dir)
    {
        if (!m_scanned) {
            m_scanned = true;
            scanProcesses();
        }
        // A process's image path may be spelled with the folder's long name or its short 8.3 name,
        // so both forms are compared.
        std::vector<std::wstring> forms{lower(withoutLongPrefix(dir))};
        wchar_t shortForm[MAX_PATH * 2];
        // GetShortPathNameW returns the size needed when the buffer is too small; only a result
        // that fits is used.
        const DWORD len = GetShortPathNameW(dir.c_str(), shortForm, MAX_PATH * 2);
        if (len && len < MAX_PATH * 2)
            forms.push_back(lower(withoutLongPrefix(std::wstring(shortForm, len))));
        return std::any_of(m_images.begin(), m_images.end(), [&forms](const std::wstring &image) {
            return std::any_of(forms.begin(), forms.end(), [&image](const std::wstring &form) {
                // The image must be strictly longer and go on with '\', so "...\qsfx-1" does not
                // cover "...\qsfx-10\app.exe".
                return image.size() > form.size() && image.compare(0, form.size(), form) == 0 &&
                       image[form.size()] == L'\\';
            });
        });
    }

    void scanProcesses()
    {
        // Processes that cannot be opened for a limited query, such as protected ones, are
        // skipped, and their images stay unknown.
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            HANDLE process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (!process)
                continue;
            wchar_t buffer[1024];
            // Holds the buffer size in characters on the way in and the name's length on the way
            // out.
            DWORD length = 1024;
            if (QueryFullProcessImageNameW(process, 0, buffer, &length))
                m_images.push_back(lower(withoutLongPrefix(std::wstring(buffer, length))));
            CloseHandle(process);
        }
        CloseHandle(snapshot);
    }

    // An entry below `dir` (or `dir` itself) that another process holds open
    // without delete sharing: an open file, a working directory.
    static bool heldBelow(const std::wstring &dir)
    {
        // The folder itself is checked first, with backup semantics, because a working directory
        // holds the folder open.
        if (heldOpen(dir, true))
            return true;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        bool used = false;
        do {
            const std::wstring name = found.cFileName;
            // `continue` in this do-while still goes to the loop's condition, which fetches the
            // next entry.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + L"\\" + name;
            const DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue; // removed as a link, never followed
            // Subfolders are searched recursively; the search stops at the first entry found held.
            used =
                (attributes & FILE_ATTRIBUTE_DIRECTORY) ? heldBelow(path) : heldOpen(path, false);
        } while (!used && FindNextFileW(search, &found));
        FindClose(search);
        return used;
    }

    static bool heldOpen(const std::wstring &path, bool directory)
    {
        // Opening with DELETE access and full sharing fails with a sharing violation only when
        // another handle denies delete sharing; any other failure, such as a denied access, counts
        // as not held.
        const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                            (directory ? DWORD{FILE_FLAG_BACKUP_SEMANTICS} : DWORD{0});
        HANDLE handle = CreateFileW(path.c_str(), DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return false;
        }
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }

    std::wstring m_base;
    const wchar_t *m_pattern;
    OwnSids m_sids;
    bool m_scanned = false;
    std::vector<std::wstring> m_images;
};

// How long a sweep may go on once the program has ended.
constexpr DWORD kSweepGraceMs = 2000;

DWORD WINAPI sweepThread(void *sweep)
{
    // Low CPU and disk priority: the program comes first.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    auto &run = *static_cast<SweepRun *>(sweep);
    sweepEarlierRuns(run);
    // Lets finishSweep's wait end as soon as the sweep has finished by itself.
    run.done = true;
    return 0;
}

} // namespace

namespace platform {

bool makePrivateDirectory(Context &ctx, const NativeString &base, std::string &error)
{
    win::PrivateSecurity security(ctx.elevated);
    // An elevated program must never load what an unelevated one could
    // have put in its folder.
    if (ctx.elevated && !security.attributes()) {
        error = "no security for a folder only administrators can change: " + win::lastErrorText();
        return false;
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // The counter, process id and tick count are mixed so that two modules starting together get
    // different seeds.
    std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart) ^
                         (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt advances the seed as seed * a + c modulo 2^64, so each attempt tries a new
        // name.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        wchar_t name[40];
        const unsigned long pid = GetCurrentProcessId();
        // The top 31 bits of the seed make the random part of the name.
        const auto random = static_cast<unsigned long>(seed >> 33);
        // "qsfx-<pid>-<random>" in hexadecimal; with at most 8 digits each it needs 23 characters
        // with the terminator, well within 40.
        wsprintfW(name, L"qsfx-%lx-%08lx", pid, random);
        const std::wstring path = base + L"\\" + name;
        const std::wstring lockPath = path + utf8ToWide(kRunLockSuffix);

        // The lock first, so the directory is never seen without it.
        HANDLE lock =
            CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                        security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lock == INVALID_HANDLE_VALUE) {
            // A lock of that name exists: another name is tried. Any other failure leaves the run
            // without a lock, yet its folder is still made.
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            if (ctx.trace)
                trace(ctx, "no run lock: " + win::lastErrorText(lockPath));
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        // On success `held` is a handle on the new folder when createPrivateFolder gives one,
        // which it does for elevated runs.
        const DWORD code = win::createPrivateFolder(path, security, ctx.elevated, held);
        if (code != ERROR_SUCCESS) {
            SetLastError(code);
            const std::string reason = win::lastErrorText(path);
            // The lock is deleted as its handle closes, so no lock of a folder that was never made
            // is left behind.
            if (lock != INVALID_HANDLE_VALUE) {
                markForDeletion(lock);
                CloseHandle(lock);
            }
            // The folder name is taken: another name is tried with a new lock.
            if (code == ERROR_ALREADY_EXISTS)
                continue;
            error = reason;
            return false;
        }
        ctx.root = path;
        if (held != INVALID_HANDLE_VALUE) {
            ctx.rootHold = reinterpret_cast<std::intptr_t>(held);
            if (ctx.trace)
                trace(ctx, "elevated: the folder is for administrators only, held until removed");
        }
        // The folder is made but unlocked; the run goes on with it.
        if (lock == INVALID_HANDLE_VALUE)
            return true;
        // The lock names the directory just made.
        std::string text;
        // The folder handle is reused when there is one; otherwise the folder is opened without
        // access rights, only to read its file index.
        if (held != INVALID_HANDLE_VALUE) {
            text = directoryLockText(held);
        } else {
            HANDLE dir = CreateFileW(
                path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (dir != INVALID_HANDLE_VALUE) {
                text = directoryLockText(dir);
                CloseHandle(dir);
            }
        }
        DWORD done = 0;
        // An empty text or a short write discards the lock as its handle closes, and the run goes
        // on without one.
        if (text.empty() ||
            !WriteFile(lock, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
            done != text.size()) {
            if (ctx.trace)
                trace(ctx, "no run lock: " + win::lastErrorText(lockPath));
            markForDeletion(lock);
            CloseHandle(lock);
            return true;
        }
        ctx.lockPath = lockPath;
        ctx.lock = reinterpret_cast<std::intptr_t>(lock);
        return true;
    }
    error = "no unused name found";
    return false;
}

std::string folderIdentity(const NativeString &path)
{
    // The reparse point itself is opened, so a link at `path` gives its own identity and never
    // that of its target.
    HANDLE dir = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return {};
    const std::string text = directoryLockText(dir);
    CloseHandle(dir);
    return text;
}

// The path is not used: marking the open handle deletes exactly that file, whatever its name is by
// then.
void removeLockFile(std::intptr_t lock, const NativeString &)
{
    const HANDLE file = reinterpret_cast<HANDLE>(lock);
    markForDeletion(file);
    CloseHandle(file);
}

// The lock is deleted with its handle only when its folder is gone; otherwise it stays for a later
// sweep to judge. sessionRunFinished runs even when no lock is held.
void releaseRunLock(Context &ctx, bool folderGone)
{
    if (ctx.lock != -1) {
        const HANDLE lock = reinterpret_cast<HANDLE>(ctx.lock);
        if (folderGone)
            markForDeletion(lock);
        CloseHandle(lock);
        ctx.lock = -1;
        ctx.lockPath.clear();
    }
    win::sessionRunFinished();
}

void startSweep(Context &ctx)
{
    auto run = std::make_unique<SweepRun>();
    run->log.trace = ctx.trace;
    run->log.traceFile = ctx.traceFile;
    run->ownFolder = ownRunFolder(ctx);
    run->system = std::make_unique<WinSweepSystem>(ctx.base, L"qsfx-*", ctx.elevated);
    const std::wstring keptBase = platform::keptBase(ctx);
    // In the kept base every "*.lock" file may be a lock, while run locks are found by the
    // "qsfx-*" pattern.
    if (!keptBase.empty())
        run->keptSystem = std::make_unique<WinSweepSystem>(keptBase, L"*.lock", ctx.elevated);
    // Without a '\' find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    run->ownKept = wideToUtf8(ctx.keptOutput.substr(ctx.keptOutput.find_last_of(L'\\') + 1));
    // Reserves a 256 KiB stack for the sweep thread. When the thread cannot be made, `run` is
    // destroyed on return and no sweep runs.
    run->thread = CreateThread(nullptr, 256 * 1024, sweepThread, run.get(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (run->thread)
        ctx.sweep = std::move(run);
}

void finishSweep(Context &ctx)
{
    if (!ctx.sweep)
        return;
    SweepRun &run = *ctx.sweep;
    // No grace while the session ends: the system gives the module seconds.
    const DWORD grace = win::sessionEnding() ? 0 : kSweepGraceMs;
    // A sweep still running when the grace ends is told to stop and then awaited without limit;
    // with a grace of 0 the stop comes at once unless it has already finished.
    if (WaitForSingleObject(run.thread, grace) != WAIT_OBJECT_0) {
        run.stop = true;
        WaitForSingleObject(run.thread, INFINITE);
    }
    CloseHandle(run.thread);
    ctx.sweep.reset();
}

} // namespace platform
} // namespace quillon::sfx
