// The run options of an output: how its module extracts and starts the
// program, beyond the configuration block (which stays as it always was).
// The packer writes them as a resource of the module's work copy (RT_RCDATA,
// integer name kRunOptionsName, language neutral); the module reads its own.
// An output without the resource runs with the defaults. Plain C++, no Qt.
//
// Layout, little-endian:
//   "QRUN"            magic
//   u16 version       1
//   u16 flags         RunFlagKeepExtracted, RunFlagEncrypted
//   when encrypted:
//     u16 length      of the password in UTF-16 units, 1 to 256
//     password        UTF-16LE, as the archiver was given it (-p)
//     u8 cycles       the key derivation's cycle power the key was made with
//     u8 saltSize     and its salt's size (0 to 16)
//     salt            saltSize bytes
//     key             32 bytes: the derived AES-256 key for that salt and power
#pragma once

#include "bytereader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

inline constexpr std::uint16_t kRunOptionsType = 10;     // RT_RCDATA
inline constexpr std::uint16_t kRunOptionsName = 0x5152; // "QR"

enum RunFlag : std::uint16_t
{
    RunFlagKeepExtracted = 1U << 0, // extract once into a kept folder, reuse it
    RunFlagEncrypted = 1U << 1,     // the archive is AES-256 encrypted, headers too
};

struct RunOptions
{
    std::uint16_t flags = 0;
    std::u16string password;
    // The key derived from the password for one salt and cycle power, so a
    // start need not derive it; empty when not given.
    std::uint8_t keyCycles = 0;
    std::vector<std::uint8_t> keySalt;
    std::vector<std::uint8_t> key;

    bool keepExtracted() const { return (flags & RunFlagKeepExtracted) != 0; }
    bool encrypted() const { return (flags & RunFlagEncrypted) != 0; }
};

// The record's bytes; empty when the options cannot be written (a password
// empty or too long, a salt or key of the wrong size).
std::vector<std::uint8_t> encodeRunOptions(const RunOptions &options);

// Reads a record. Malformed: a bad magic, an unknown version or flag, a
// field out of range, bytes left over.
Error decodeRunOptions(const std::uint8_t *data, std::uint64_t size, RunOptions &options);

} // namespace quillon
