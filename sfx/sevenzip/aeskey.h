// The key of 7z's AES-256 coder: what the reader is given to open an
// encrypted archive, and the derivation of the key from a password (SHA-256
// over 2^cycles rounds of salt, password and round number), with the LZMA
// SDK's SHA-256 (using the processor's SHA instructions where present).
// Plain C++.
#pragma once

#include "runoptions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::sevenzip {

constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kAesMaxSalt = 16;
// Derivations above 2^24 rounds are refused, as 7-Zip refuses them: hostile
// input cannot make opening run for ever.
constexpr unsigned kAesMaxCycles = 24;
// The cycle power that means "no hashing": the key is salt and password
// bytes, cut or padded with zeros to 32 bytes.
constexpr unsigned kAesCyclesNoHash = 0x3F;
// What 7-Zip's encoder writes: no salt, 2^19 rounds.
constexpr unsigned kAesDefaultCycles = 19;

// The key an encrypted archive is opened with: the password, and the key
// already derived from it for one salt and cycle power (an encrypted
// output's module is given it, so that starting derives nothing). Either
// part may be missing; with neither, an encrypted archive is refused with
// ErrorKind::NoKey.
struct ArchiveKey
{
    std::u16string password; // as the archiver was given it; empty: none
    bool hasKey = false;
    std::uint8_t keyCycles = 0;
    std::vector<std::uint8_t> keySalt;
    std::array<std::uint8_t, kAesKeySize> key{};

    bool empty() const { return password.empty() && !hasKey; }
};

// The key an output's run options carry; none when they do not say the
// archive is encrypted.
ArchiveKey archiveKeyOf(const RunOptions &options);

// Derives the key of `password` for `salt` (up to kAesMaxSalt bytes) and
// `cycles`; false for a salt too long or a power above kAesMaxCycles (other
// than kAesCyclesNoHash).
bool deriveAesKey(const std::u16string &password, const std::uint8_t *salt, std::size_t saltSize,
                  unsigned cycles, std::array<std::uint8_t, kAesKeySize> &key);

// Overwrites secret bytes so that the compiler cannot drop the stores.
void wipeSecret(void *data, std::size_t size);

} // namespace quillon::sevenzip
