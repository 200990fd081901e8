// Resource update and the last error through the Windows calls.
#include "platform_write.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace quillon::winres {

ResourceUpdate beginUpdateResource(const std::wstring &path, bool deleteExisting)
{
    // A null handle means failure, with the reason left in the thread's last error.
    return BeginUpdateResourceW(path.c_str(), deleteExisting ? TRUE : FALSE);
}

bool updateResource(ResourceUpdate update, std::uint16_t type, std::uint16_t name,
                    std::uint16_t language, const std::vector<std::uint8_t> &data)
{
    // The call takes a non-const pointer but only reads the bytes.
    void *bytes = data.empty() ? nullptr : const_cast<std::uint8_t *>(data.data());
    // Empty data is passed as a null pointer with size 0, which UpdateResourceW takes as removing
    // the resource.
    return UpdateResourceW(static_cast<HANDLE>(update), MAKEINTRESOURCEW(type),
                           MAKEINTRESOURCEW(name), language, bytes,
                           static_cast<DWORD>(data.size())) != FALSE;
}

bool endUpdateResource(ResourceUpdate update, bool discard)
{
    return EndUpdateResourceW(static_cast<HANDLE>(update), discard ? TRUE : FALSE) != FALSE;
}

// This and lastError are the thread's Windows last-error value. writeVersionInfo resets it to 0
// before an update so a later read belongs to that call.
void setLastError(std::uint32_t code)
{
    SetLastError(code);
}

std::uint32_t lastError()
{
    return GetLastError();
}

void notifyAssociationsChanged()
{
    // No items are passed, only the event, which makes the shell refresh what it shows for files
    // and icons.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace quillon::winres
