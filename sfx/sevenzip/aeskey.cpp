/*
 * Fills an ArchiveKey from run options and derives 7z AES keys from passwords, wiping the buffers
 * that held secrets. deriveAesKey lays out each round's input (salt, UTF-16LE password, round
 * counter) up to 64 times in one buffer, rewrites only the counters between SHA-256 updates, and
 * wipes both the buffer and the hash state before returning.
 */
#include "aeskey.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <Sha256.h>
}

namespace quillon::sevenzip {

void wipeSecret(void *data, std::size_t size)
{
    // Writing through a volatile pointer makes every store an observable side effect, so the
    // zeroing is kept even though the bytes are never read again.
    auto *bytes = static_cast<volatile std::uint8_t *>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

ArchiveKey archiveKeyOf(const RunOptions &options)
{
    ArchiveKey key;
    // Options that do not say the archive is encrypted give a key whose empty() is true.
    if (!options.encrypted())
        return key;
    key.password = options.password;
    // A stored key is taken only when it is exactly 32 bytes long; otherwise only the password is
    // carried.
    if (options.key.size() == kAesKeySize) {
        key.hasKey = true;
        key.keyCycles = options.keyCycles;
        key.keySalt = options.keySalt;
        std::copy(options.key.begin(), options.key.end(), key.key.begin());
    }
    return key;
}

bool deriveAesKey(const std::u16string &password, const std::uint8_t *salt, std::size_t saltSize,
                  unsigned cycles, std::array<std::uint8_t, kAesKeySize> &key)
{
    // Salt length and power are checked before anything is allocated; kAesCyclesNoHash is let
    // through although it is above the cap.
    if (saltSize > kAesMaxSalt || (cycles > kAesMaxCycles && cycles != kAesCyclesNoHash))
        return false;
    // One round's input: salt, password (UTF-16LE), round number (64-bit LE).
    const std::size_t unitSize = saltSize + 2 * password.size() + 8;
    // 64 rounds hashed with one update (fewer when there are fewer rounds).
    const std::size_t unroll = std::size_t(1) << std::min(cycles, 6u);
    std::vector<std::uint8_t> buffer(unitSize * unroll, 0);
    for (std::size_t u = 0; u < unroll; ++u) {
        std::uint8_t *unit = buffer.data() + u * unitSize;
        if (saltSize)
            std::memcpy(unit, salt, saltSize);
        for (std::size_t i = 0; i < password.size(); ++i) {
            unit[saltSize + 2 * i] = static_cast<std::uint8_t>(password[i] & 0xFF);
            unit[saltSize + 2 * i + 1] = static_cast<std::uint8_t>(password[i] >> 8);
        }
    }
    if (cycles == kAesCyclesNoHash) {
        key.fill(0);
        // No hashing: the key is the first unit's salt and password bytes, e.g. no salt and a
        // two-character password give 4 bytes followed by 28 zeros.
        std::memcpy(key.data(), buffer.data(), std::min(kAesKeySize, unitSize - 8));
    } else {
        // Sha256Prepare runs once, on the first hashed derivation, through the initialisation of a
        // function-local static.
        static const bool prepared = (Sha256Prepare(), true);
        (void)prepared;
        alignas(64) CSha256 sha;
        Sha256_Init(&sha);
        // With cycles 19 unroll is 64 and rounds 2^19, so the loop makes 8192 updates of 64 units
        // each; unroll never exceeds rounds and both are powers of two, so every round number is
        // hashed exactly once and in order.
        const std::uint64_t rounds = std::uint64_t(1) << cycles;
        for (std::uint64_t round = 0; round < rounds; round += unroll) {
            for (std::size_t u = 0; u < unroll; ++u) {
                std::uint8_t *counter = buffer.data() + u * unitSize + unitSize - 8;
                const std::uint64_t value = round + u;
                for (int b = 0; b < 8; ++b)
                    counter[b] = static_cast<std::uint8_t>(value >> (8 * b));
            }
            Sha256_Update(&sha, buffer.data(), buffer.size());
        }
        Sha256_Final(&sha, key.data());
        wipeSecret(&sha, sizeof sha);
    }
    wipeSecret(buffer.data(), buffer.size());
    return true;
}

} // namespace quillon::sevenzip
