// Writing resources into an executable, and telling the shell that icons
// changed. On Windows these are the system calls (platform_write_win32.cpp);
// elsewhere our layer does the same work with the portable PE reader and
// writer and answers with the error numbers Windows would give
// (platform_write_portable.cpp). Plain C++ at this edge: wide-string paths
// with native separators, byte vectors.
#pragma once

#include "platform_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::winres {

using ResourceUpdate = void *;

// BeginUpdateResourceW(path, deleteExisting): null on failure.
ResourceUpdate beginUpdateResource(const std::wstring &path, bool deleteExisting);
// UpdateResourceW with integer type and name; empty data removes the resource.
bool updateResource(ResourceUpdate update, std::uint16_t type, std::uint16_t name,
                    std::uint16_t language, const std::vector<std::uint8_t> &data);
// EndUpdateResourceW: writes the file unless `discard`; always frees the handle.
bool endUpdateResource(ResourceUpdate update, bool discard);

// SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, 0, 0); nothing elsewhere.
void notifyAssociationsChanged();

} // namespace quillon::winres
