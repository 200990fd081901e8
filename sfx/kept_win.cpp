// Kept extraction: the Windows calls (kept.h). A lock file is held open
// without delete sharing by every start that uses it, so that the sweep and
// the removal of an old version, which open it without any sharing, fail
// while one does; preparing is serialized by a byte-range lock on it.
#include "kept.h"
#include "launcher_win.h"

#include <aclapi.h>

#include <algorithm>
#include <vector>

namespace quillon::sfx::platform {
namespace {

// Far beyond any content: the lock's text stays readable and writable.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Maps the attribute, size and write-time fields of a find or attribute query to a PathState. A
// reparse point is Other even when it is also a directory, so links and junctions are never taken
// for folders to descend into. Size and time join their two 32-bit halves: high 1 and low 5 give
// 4294967301.
PathState stateOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME &written)
{
    PathState state;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        state.kind = PathState::Kind::Other;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        state.kind = PathState::Kind::Folder;
    else
        state.kind = PathState::Kind::File;
    state.size = (std::uint64_t{sizeHigh} << 32) | sizeLow;
    state.time = (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
    return state;
}

// Adds every entry below `root` to `entries` under a '/'-separated UTF-8 key built on `prefix`,
// such as "bin/app.exe". Subfolders are only noted during the search and descended after
// FindClose, so at most one find handle is open at a time. A folder that cannot be searched adds
// nothing and reports no error.
void list(const std::wstring &root, const std::string &prefix,
          std::map<std::string, PathState> &entries, bool recursive)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((root + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> folders;
    do {
        const std::wstring name = found.cFileName;
        // Skipping these keeps the recursion from listing a folder inside itself or climbing to
        // its parent.
        if (name == L"." || name == L"..")
            continue;
        const PathState state = stateOf(found.dwFileAttributes, found.nFileSizeHigh,
                                        found.nFileSizeLow, found.ftLastWriteTime);
        entries[prefix + wideToUtf8(name)] = state;
        // Only Folder recurses: a reparse point is Other, so it is listed but never followed.
        if (recursive && state.kind == PathState::Kind::Folder)
            folders.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const auto &name : folders)
        list(root + L"\\" + name, prefix + wideToUtf8(name) + "/", entries, recursive);
}

// The value is a HANDLE carried as an integer; -1 from openLockFile or takeUnusedLock turns back
// into INVALID_HANDLE_VALUE.
HANDLE handleOf(std::intptr_t lock)
{
    return reinterpret_cast<HANDLE>(lock);
}

// Where the folders of a path begin: after "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t firstFolder(const std::wstring &path)
{
    std::size_t pos = 0;
    int separators = 4; // "\\?\C:\"
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        separators = 6;
    else if (path.rfind(L"\\\\?\\", 0) != 0)
        separators = 1; // "C:\"
    // Finds the Nth backslash. For "\\?\C:\a" the fourth is at index 6, and for "C:\a" the first
    // is at index 2, so creation starts with the first real folder.
    for (int i = 0; i < separators && pos != std::wstring::npos; ++i)
        pos = path.find(L'\\', i ? pos + 1 : 0);
    // A path with fewer separators than its form needs gives its full length, so makeFolders
    // creates nothing and only checks the result.
    return pos == std::wstring::npos ? path.size() : pos;
}

// True when only administrators and the system can change the folder open
// as `folder`: owned by the Administrators group, its DACL protected from
// inheritance and allowing nobody else more than reading it (the owner
// rights entry PrivateSecurity writes).
bool forAdministratorsOnly(HANDLE folder)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Security that cannot be read counts as not for administrators only.
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    BYTE administrators[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE],
        ownerRights[SECURITY_MAX_SID_SIZE];
    DWORD size1 = sizeof administrators, size2 = sizeof system, size3 = sizeof ownerRights;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // The owner must be the Administrators group and the DACL present and protected. A null DACL,
    // which grants everyone access, fails here.
    bool ok = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size1) &&
              CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size2) &&
              CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, ownerRights, &size3) && owner &&
              EqualSid(owner, administrators) && dacl &&
              GetSecurityDescriptorControl(descriptor, &control, &revision) &&
              (control & SE_DACL_PROTECTED);
    // The loop runs only while every ACE so far has passed, so the first bad one decides the
    // result.
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            ok = false;
            break;
        }
        const auto *header = static_cast<ACE_HEADER *>(ace);
        // A deny entry only takes rights away, so it may stay. Any other type that is not an allow
        // entry fails the check.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ok = header->AceType == ACCESS_DENIED_ACE_TYPE;
            continue;
        }
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        PSID sid = &allowed->SidStart;
        // Allow entries may only name Administrators or SYSTEM, or the owner-rights SID limited to
        // READ_CONTROL and SYNCHRONIZE.
        ok = EqualSid(sid, administrators) || EqualSid(sid, system) ||
             (EqualSid(sid, ownerRights) &&
              (allowed->Mask & ~DWORD{READ_CONTROL | SYNCHRONIZE}) == 0);
    }
    // The owner and DACL pointers point into this descriptor, so it is freed only after the loop.
    LocalFree(descriptor);
    return ok;
}

// False when this system keeps no security for files (a folder made for
// administrators only does not read back as such): no folder is then one
// only administrators can change, the temporary one neither.
bool keepsFileSecurity(const std::wstring &base, win::PrivateSecurity &security)
{
    wchar_t name[40];
    // The process id keeps concurrent probes apart. Forty wide characters hold the 12-character
    // prefix plus at most 8 hex digits.
    wsprintfW(name, L"\\qsfx-probe-%lx", GetCurrentProcessId());
    const std::wstring probe = base + name;
    HANDLE held = INVALID_HANDLE_VALUE;
    // When no probe can be made, security is assumed to be kept, so the caller goes on rejecting
    // the folder.
    if (win::createPrivateFolder(probe, security, true, held) != ERROR_SUCCESS)
        return true;
    const bool kept = forAdministratorsOnly(held);
    CloseHandle(held);
    RemoveDirectoryW(probe.c_str());
    return kept;
}

} // namespace

// Returns an empty string when LOCALAPPDATA is unset, does not fit the buffer, or holds only
// separators. Callers must treat empty as having no base.
NativeString keptBase(const Context &ctx)
{
    wchar_t buffer[MAX_PATH * 2];
    const DWORD len = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH * 2);
    // A length equal to or beyond the buffer means the buffer was too small: the call then gives
    // the size it needs.
    if (!len || len >= MAX_PATH * 2)
        return {};
    std::wstring base(buffer, len);
    // Trailing separators are stripped so the appended "\Quillon\..." part is not doubled.
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        base.pop_back();
    if (base.empty())
        return {};
    // Elevated runs keep their folders apart: those are for administrators only.
    return win::longPath(base + (ctx.elevated ? L"\\Quillon\\KeptElevated" : L"\\Quillon\\Kept"));
}

// Non-elevated runs only need the folder to exist. Elevated runs get a held folder that only
// administrators and the system can change, and its handle is stored in ctx.keptHold until
// releaseKeptFolder closes it.
bool secureKeptFolder(Context &ctx, const NativeString &output, std::string &error)
{
    if (!ctx.elevated) {
        // An existing folder is accepted, but a file or link already at that name fails.
        if (!CreateDirectoryW(output.c_str(), nullptr) &&
            pathState(output).kind != PathState::Kind::Folder) {
            error = win::lastErrorText(output);
            return false;
        }
        return true;
    }
    win::PrivateSecurity security(true);
    if (!security.attributes()) {
        error = "no security for a folder only administrators can change";
        return false;
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    const DWORD code = win::createPrivateFolder(output, security, true, held);
    // An existing folder is opened as itself, even when it is a link. It is opened without delete
    // sharing, so while it is held it cannot be renamed or removed.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        // Held before it is looked at: what is checked is what is used.
        held = CreateFileW(output.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (held == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(held, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (!forAdministratorsOnly(held) && keepsFileSecurity(folderOf(output), security))) {
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
            error = wideToUtf8(output) + " is not a folder only administrators can change";
            return false;
        }
    } else if (code != ERROR_SUCCESS) {
        // Restores the code so that lastErrorText describes it and not a later call's error.
        SetLastError(code);
        error = win::lastErrorText(output);
        return false;
    }
    ctx.keptHold = reinterpret_cast<std::intptr_t>(held);
    if (ctx.trace)
        trace(ctx, "elevated: the kept folder is for administrators only, held while used");
    return true;
}

void releaseKeptFolder(Context &ctx)
{
    // Safe to call again: the -1 written back makes a second call do nothing.
    if (ctx.keptHold != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(ctx.keptHold));
        ctx.keptHold = -1;
    }
}

PathState pathState(const NativeString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Any failure, not only a missing path, gives the default-constructed state.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return PathState();
    return stateOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                   data.ftLastWriteTime);
}

// "bin/a.exe" below "C:\k" gives "C:\k\bin\a.exe". An empty relative path gives the root itself.
NativeString childOf(const NativeString &root, const std::string &relative)
{
    if (relative.empty())
        return root;
    std::wstring rel = utf8ToWide(relative);
    std::replace(rel.begin(), rel.end(), L'/', L'\\');
    return root + L"\\" + rel;
}

// Creates every missing folder of `path`, starting below `top` when `top` is given. A path equal
// to `top` or outside it is only checked, never created.
bool makeFolders(const NativeString &top, const NativeString &path)
{
    std::size_t pos = firstFolder(path);
    if (!top.empty()) {
        if (path.size() <= top.size() || path.compare(0, top.size(), top) != 0)
            return pathState(path).kind == PathState::Kind::Folder;
        pos = top.size();
    }
    // With top "C:\k" and path "C:\k\a\b", pos starts at 4. "C:\k\a" is made first, then the whole
    // path.
    while (pos < path.size()) {
        std::size_t slash = path.find(L'\\', pos + 1);
        if (slash == std::wstring::npos)
            slash = path.size();
        const std::wstring part = path.substr(0, slash);
        // An existing folder is fine. A file or link of that name stops the climb.
        if (!CreateDirectoryW(part.c_str(), nullptr) &&
            pathState(part).kind != PathState::Kind::Folder)
            return false;
        pos = slash;
    }
    return pathState(path).kind == PathState::Kind::Folder;
}

void listTree(const NativeString &root, std::map<std::string, PathState> &entries, bool recursive)
{
    list(root, std::string(), entries, recursive);
}

bool copyFile(const NativeString &from, const NativeString &to, const NativeString &top)
{
    // Parent folders are made first. FALSE lets an existing target be overwritten.
    return makeFolders(top, folderOf(to)) && CopyFileW(from.c_str(), to.c_str(), FALSE);
}

bool movePath(const NativeString &from, const NativeString &to, bool replace)
{
    return MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

bool readText(const NativeString &path, std::string &text, std::size_t maxSize)
{
    text.clear();
    // Sharing reads only, so a file that someone is writing fails to open. A link is opened as
    // itself, never its target.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    // A file larger than maxSize fails before anything is read, and `text` stays empty.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<std::uint64_t>(size.QuadPart) <= maxSize;
    if (ok) {
        text.resize(static_cast<std::size_t>(size.QuadPart));
        std::size_t done = 0;
        while (ok && done < text.size()) {
            DWORD got = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 24));
            // Reads in chunks of at most 16 MiB. A zero-byte read before the end, as when the file
            // has shrunk, counts as failure and may leave a partial text.
            ok = ReadFile(file, &text[done], chunk, &got, nullptr) && got > 0;
            done += got;
        }
    }
    CloseHandle(file);
    return ok;
}

bool replaceText(const NativeString &path, const std::string &text)
{
    const std::wstring temp = path + L".new";
    // The text goes to "<path>.new", opened without sharing. CREATE_ALWAYS truncates one left
    // behind, and the rename then swaps in the whole text at once.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 24));
        ok = WriteFile(file, text.data() + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    // The handle is closed before the move, and a failed close also fails the whole write.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

bool removeAll(const NativeString &path)
{
    const PathState state = pathState(path);
    // A missing path counts as removed. A folder counts as removed even if the tree removal fails,
    // as long as it is gone afterwards. A reparse point is removed as the link itself, by
    // whichever of the two calls fits it.
    switch (state.kind) {
    case PathState::Kind::Missing:
        return true;
    case PathState::Kind::Folder:
        return win::removeDirectoryTree(path) || pathState(path).kind == PathState::Kind::Missing;
    case PathState::Kind::Other:
        return (RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str()));
    case PathState::Kind::File:
        break;
    }
    return DeleteFileW(path.c_str()) != 0;
}

std::intptr_t openLockFile(const NativeString &path)
{
    // Creates the file when it is absent. Read and write are shared, but not delete, which is what
    // makes takeUnusedLock fail while this handle is open.
    HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return lock == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(lock);
}

bool exclusiveLock(std::intptr_t lock, bool wait)
{
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    // Locks one byte at OffsetHigh 0x40000000, that is at byte 2^62. Without `wait` it returns
    // false at once when another handle holds it. Closing the handle releases it.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(handleOf(lock), flags, 0, 1, 0, &at) != 0;
}

bool sharedLock(std::intptr_t)
{
    // Holding the file open is the share.
    return true;
}

void touchLock(std::intptr_t lock, const std::string &text)
{
    const HANDLE file = handleOf(lock);
    DWORD wrote = 0;
    LARGE_INTEGER start = {};
    // Rewrites from the first byte and truncates at the end of `text`, so a shorter text leaves no
    // tail of an older one. Failures are ignored.
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr))
        SetEndOfFile(file);
}

void closeLockFile(std::intptr_t lock)
{
    CloseHandle(handleOf(lock));
}

std::intptr_t takeUnusedLock(const NativeString &path)
{
    // Having no sharing, this open succeeds only when no other handle is open on the file, so any
    // run holding it makes this fail. An absent file also gives -1.
    HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return lock == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(lock);
}

} // namespace quillon::sfx::platform
