#include "crc32.h"

// The LZMA SDK's CRC-32: tables for twelve bytes a step, and the CPU's CRC
// instructions where it has them (ARM64).
extern "C" {
#include <7zCrc.h>
}

namespace quillon::sevenzip {

std::uint32_t crc32Update(std::uint32_t crc, const void *data, std::size_t size)
{
    static const bool tablesReady = (CrcGenerateTable(), true);
    (void)tablesReady;
    return ~CrcUpdate(~crc, data, size);
}

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320; // reflected
constexpr std::uint32_t kOne = 0x80000000;        // the polynomial 1, reflected

// a * b modulo the CRC polynomial, both reflected (bit 31 holds x^0).
std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

} // namespace

// CRC(A·B) = CRC(A) * x^(8·|B|) + CRC(B) modulo the polynomial (the initial
// and final inversions cancel out); x^(8·|B|) by repeated squaring.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB)
{
    std::uint32_t power = kOne >> 8; // x^8: one byte
    std::uint32_t shift = kOne;
    for (; lengthB != 0; lengthB >>= 1) {
        if (lengthB & 1)
            shift = multiply(shift, power);
        power = multiply(power, power);
    }
    return multiply(crcA, shift) ^ crcB;
}

} // namespace quillon::sevenzip
