// CRC-32 (IEEE 802.3, reflected, as 7z uses).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::sevenzip {

// Continues `crc` (0 for a new checksum) over `size` bytes.
std::uint32_t crc32Update(std::uint32_t crc, const void *data, std::size_t size);

// The CRC of A followed by B, from the CRCs of A and of B and B's length.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

inline std::uint32_t crc32(const void *data, std::size_t size)
{
    return crc32Update(0, data, size);
}

} // namespace quillon::sevenzip
