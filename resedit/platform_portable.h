// The portable layer's shared part: the last error, and reading a PE file
// with the errors Windows would give for the same file.
#pragma once

#include "peimage.h"
#include "platform_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::winres {

// The Windows error number for an errno value of a failed file call.
std::uint32_t errnoToWindows(int error);

// Reads and parses a PE file; on failure sets the last error as Windows would
// for the same file.
bool loadPeFile(const std::wstring &widePath, std::vector<std::uint8_t> &bytes, pe::PeImage &image);

} // namespace quillon::winres
