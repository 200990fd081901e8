// The error of the last platform call, as Windows numbers it: the system's
// own on Windows, set by our layer elsewhere.
#pragma once

#include <cstdint>

namespace quillon::winres {

// Windows error numbers used by the portable layer.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorBadExeFormat = 193;
constexpr std::uint32_t kErrorResourceDataNotFound = 1812;

void setLastError(std::uint32_t code);
std::uint32_t lastError();

} // namespace quillon::winres
