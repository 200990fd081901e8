// Windows module: the security of a run's private folder, and its creation.
#include "launcher_win.h"

#include <sddl.h>
#include <winternl.h>

#include <vector>

namespace quillon::sfx::win {
namespace {

// The user of this process's token as an SDDL SID string; empty when unknown.
std::wstring tokenUser()
{
    // The token is opened for query only and closed on every path after a successful open; a
    // failed open yields the empty string, which the constructor treats as no descriptor.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::wstring();
    DWORD size = 0;
    // This first call passes no buffer and is expected to fail; it only reports the size the
    // TokenUser data needs.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // A size of zero leaves the buffer empty, and the `size &&` test then skips the second query.
    std::vector<std::uint8_t> buffer(size);
    std::wstring user;
    wchar_t *sid = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
        user = sid;
        // ConvertSidToStringSidW allocates the string with LocalAlloc, so it is released with
        // LocalFree once copied.
        LocalFree(sid);
    }
    CloseHandle(token);
    return user;
}

} // namespace

PrivateSecurity::PrivateSecurity(bool elevated)
{
    std::wstring sddl;
    if (elevated) {
        // S-1-3-4 (owner rights): whoever owns a file created below has no
        // implicit right to change its DACL.
        sddl = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;RC;;;S-1-3-4)";
    } else {
        const std::wstring user = tokenUser();
        // Returning here leaves m_descriptor null, so attributes() gives nullptr and new folders
        // inherit the temporary folder's ACL.
        if (user.empty())
            return;
        sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
    }
    // A failed conversion likewise ends with m_descriptor null and the same inherited-ACL
    // fallback.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &m_descriptor, nullptr))
        m_descriptor = nullptr;
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}

PrivateSecurity::~PrivateSecurity()
{
    // The descriptor came from ConvertStringSecurityDescriptorToSecurityDescriptorW, which
    // allocates with LocalAlloc.
    if (m_descriptor)
        LocalFree(m_descriptor);
}

DWORD createPrivateFolder(const std::wstring &path, PrivateSecurity &security, bool hold,
                          HANDLE &held)
{
    // Reset first, so that every failure path leaves `held` as INVALID_HANDLE_VALUE.
    held = INVALID_HANDLE_VALUE;
    if (!hold)
        return CreateDirectoryW(path.c_str(), security.attributes()) ? ERROR_SUCCESS
                                                                     : GetLastError();
    // CreateDirectoryW and a later open would leave a moment in which the
    // new folder could be renamed away and another put in its place.
    using NtCreateFileFn =
        NTSTATUS(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                          PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using StatusToErrorFn = ULONG(NTAPI *)(NTSTATUS);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto create = ntdll ? reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(ntdll, "NtCreateFile")))
                              : nullptr;
    const auto toError = ntdll ? reinterpret_cast<StatusToErrorFn>(reinterpret_cast<void (*)()>(
                                     GetProcAddress(ntdll, "RtlNtStatusToDosError")))
                               : nullptr;
    // Only a "\\?\" path, as longPath produces, can be rewritten into an NT path; without both
    // ntdll functions the held creation cannot be done.
    if (!create || !toError || path.rfind(L"\\\\?\\", 0) != 0)
        return ERROR_NOT_SUPPORTED;
    // UNICODE_STRING lengths are USHORT byte counts; 32000 characters are 64000 bytes, which still
    // fits below 65535.
    if (path.size() > 32000)
        return ERROR_FILENAME_EXCED_RANGE;
    // "\\?\C:\..." is "\??\C:\..." to the object manager.
    std::wstring ntPath = L"\\??\\" + path.substr(4);
    UNICODE_STRING name;
    name.Buffer = ntPath.data();
    // Length counts bytes without a terminator; ntPath must stay alive until NtCreateFile returns.
    name.Length = static_cast<USHORT>(ntPath.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr,
                               security.attributes() ? security.attributes()->lpSecurityDescriptor
                                                     : nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE handle = nullptr;
    // FILE_CREATE fails if the name already exists, so an existing folder is never taken over, and
    // leaving out FILE_SHARE_DELETE blocks renames while the handle is open.
    const NTSTATUS result =
        create(&handle, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
               &status, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
               FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // Negative NTSTATUS values are errors; success and informational codes fall through as
    // created.
    if (result < 0)
        return toError(result);
    held = handle;
    return ERROR_SUCCESS;
}

// Any failure to open or query the token counts as not elevated.
bool tokenIsElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    const bool elevated =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

} // namespace quillon::sfx::win
