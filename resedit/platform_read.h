// Reading an executable's icon resources and version information, and the
// shell's view of its icon. On Windows these are the system calls
// (platform_read_win32.cpp); elsewhere the portable PE reader stands in
// (platform_read_portable.cpp). Plain C++ at this edge: wide-string paths,
// bytes and pixel buffers.
#pragma once

#include "ico.h"
#include "platform_error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon::winres {

// An executable opened as a data file (LoadLibraryExW with
// LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE), freed when the
// object goes. Byte pointers it hands out stay valid until then.
class ResourceModule
{
public:
    explicit ResourceModule(const std::wstring &path);
    ~ResourceModule();
    ResourceModule(const ResourceModule &) = delete;
    ResourceModule &operator=(const ResourceModule &) = delete;

    // False when the file could not be loaded as a data file.
    bool loaded() const;

    // The first RT_GROUP_ICON in the system's enumeration order. False when
    // there is none or its bytes cannot be obtained.
    bool firstIconGroup(ico::ImageBytes &group) const;

    // The RT_ICON resource with this integer name. False when missing or its
    // bytes cannot be obtained.
    bool iconImage(std::uint16_t imageId, ico::ImageBytes &image) const;

    // The first resource of integer type `type` in the system's enumeration
    // order, as FindResourceW gives it (the manifest: type 24). False when
    // there is none or its bytes cannot be obtained.
    bool firstResource(std::uint16_t type, ico::ImageBytes &bytes) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

enum class LargeIconStatus
{
    Ok,
    NoIcon,     // the shell gives no large icon for the file
    NoIconInfo, // no icon information, or a monochrome icon
    BadSize,    // the colour bitmap has no area
};

// The shell's large icon drawn with its mask into a top-down 32-bit bitmap
// first filled with opaque white.
struct LargeIcon
{
    int width = 0;
    int height = 0;
    bool hasPixels = false;         // false when the bitmap gave no pixel memory
    std::vector<std::uint8_t> bgra; // width * height * 4 bytes, B, G, R, A
};

LargeIconStatus drawLargeIcon(const std::wstring &path, LargeIcon &icon);

// GetFileVersionInfoSizeW / GetFileVersionInfoW / VerQueryValueW. Of several
// version resources the loader's choice is read: name 1 (else the first
// name), then language neutral, the user's language (English off Windows),
// English (United States), else the first language stored.
std::uint32_t fileVersionInfoSize(const std::wstring &path);
bool fileVersionInfo(const std::wstring &path, std::uint32_t size,
                     std::vector<std::uint8_t> &buffer);
// Looks up `subBlock` ("\StringFileInfo\040904B0\FileDescription") in a
// buffer filled by fileVersionInfo. `value` points into `buffer`; `length` is
// in UTF-16 code units for text values, bytes otherwise.
bool verQueryValue(const std::vector<std::uint8_t> &buffer, const std::wstring &subBlock,
                   const void **value, std::uint32_t *length);

// The text of a verQueryValue result: up to its terminator, never more than
// `length` units and never past the end of `buffer` (a file may store a text
// key as binary, whose length then counts bytes).
inline std::u16string versionText(const std::vector<std::uint8_t> &buffer, const void *value,
                                  std::uint32_t length)
{
    std::u16string text;
    const auto *at = static_cast<const std::uint8_t *>(value);
    if (!at || at < buffer.data() || at > buffer.data() + buffer.size())
        return text;
    const std::size_t available = static_cast<std::size_t>(buffer.data() + buffer.size() - at) / 2;
    const std::size_t units = length < available ? length : available;
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// ExtractIconExW(path, -1, 0, 0, 0): the number of icons, read as signed.
int extractIconCount(const std::wstring &path);
// ExtractIconExW(path, 0, &large, 0, 1): true when it reports a non-zero
// count and gives a handle; the handle is destroyed before returning.
bool extractFirstLargeIcon(const std::wstring &path);

} // namespace quillon::winres
