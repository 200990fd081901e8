// Reads back the security the module gives a run's private folder, for an
// elevated run and for one that is not, and makes an elevated run's folder
// in the temporary folder to see that it is held. Prints, one line each:
//   user=<the token's user SID>
//   elevated-descriptor=<SDDL>   user-descriptor=<SDDL>
//   created=<Win32 error of making the held folder>
//   delete-open=refused (<Win32 error>)|opened   (an open for deletion while
//                                                it is held)
#include "launcher_win.h"

#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void line(const char *key, const std::wstring &value)
{
    std::printf("%s=%s\n", key, quillon::wideToUtf8(value).c_str());
}

std::wstring descriptorText(quillon::sfx::win::PrivateSecurity &security)
{
    if (!security.attributes())
        return L"<none>";
    wchar_t *text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            security.attributes()->lpSecurityDescriptor, SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
        return L"<unreadable>";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring tokenUser()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    wchar_t *sid = nullptr;
    std::wstring user;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
        user = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return user;
}

} // namespace

int wmain()
{
    using quillon::sfx::win::PrivateSecurity;
    line("user", tokenUser());
    PrivateSecurity elevated(true);
    PrivateSecurity user(false);
    line("elevated-descriptor", descriptorText(elevated));
    line("user-descriptor", descriptorText(user));

    wchar_t temp[MAX_PATH + 1];
    const DWORD len = GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring folder = L"\\\\?\\" + std::wstring(temp, len) + L"qsfx-probe-" +
                                std::to_wstring(GetCurrentProcessId());
    HANDLE held = INVALID_HANDLE_VALUE;
    const DWORD created = quillon::sfx::win::createPrivateFolder(folder, elevated, true, held);
    std::printf("created=%lu\n", created);
    if (created != ERROR_SUCCESS)
        return 1;
    HANDLE other =
        CreateFileW(folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        std::printf("delete-open=refused (%lu)\n", GetLastError());
    else
        std::printf("delete-open=opened\n");
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);
    CloseHandle(held);
    RemoveDirectoryW(folder.c_str());
    return 0;
}
