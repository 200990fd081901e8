/*
 * Writes and reads the run options record laid out in runoptions.h. encodeRunOptions emits the
 * fields in the same order that decodeRunOptions consumes them. Each side refuses an unknown flag,
 * a password outside 1 to 256 units and a salt over 16 bytes. The encoder also refuses a key that
 * is not 32 bytes, and the decoder always reads exactly 32, so a record that decodes encodes back
 * to the same bytes.
 */
#include "runoptions.h"

#include "bytewriter.h"

namespace quillon {
namespace {

constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kKnownFlags = RunFlagKeepExtracted | RunFlagEncrypted;
constexpr std::size_t kMaxPassword = 256;
constexpr std::size_t kMaxSalt = 16;
constexpr std::size_t kKeySize = 32;

} // namespace

std::vector<std::uint8_t> encodeRunOptions(const RunOptions &options)
{
    // Unknown flags give an empty vector, never a partial record.
    std::vector<std::uint8_t> out{'Q', 'R', 'U', 'N'};
    if ((options.flags & ~kKnownFlags) != 0)
        return {};
    appendU16le(out, kVersion);
    appendU16le(out, options.flags);
    // Unencrypted options make an 8-byte record: magic, version, flags. An encrypted one with a
    // 3-unit password and an 8-byte salt takes 8 + 2 + 6 + 1 + 1 + 8 + 32 = 58 bytes.
    if (!options.encrypted())
        return out;
    if (options.password.empty() || options.password.size() > kMaxPassword ||
        options.keySalt.size() > kMaxSalt || options.key.size() != kKeySize)
        return {};
    // The cast cannot truncate, because the size was just limited to 256.
    appendU16le(out, static_cast<std::uint16_t>(options.password.size()));
    for (const char16_t unit : options.password)
        appendU16le(out, static_cast<std::uint16_t>(unit));
    appendU8(out, options.keyCycles);
    appendU8(out, static_cast<std::uint8_t>(options.keySalt.size()));
    out.insert(out.end(), options.keySalt.begin(), options.keySalt.end());
    out.insert(out.end(), options.key.begin(), options.key.end());
    return out;
}

Error decodeRunOptions(const std::uint8_t *data, std::uint64_t size, RunOptions &options)
{
    // Starting from defaults means the password, salt and key of an unencrypted record stay empty.
    options = RunOptions();
    ByteReader reader(data, size);
    std::uint8_t magic[4] = {};
    std::uint16_t version = 0;
    // All eight fixed bytes are read before the magic is compared, so input shorter than 8 bytes
    // is reported as Truncated even if it is not a record at all.
    if (!reader.bytes(magic, 4) || !reader.u16le(version) || !reader.u16le(options.flags))
        return Error(ErrorKind::Truncated, reader.pos(), "run options cut short");
    if (magic[0] != 'Q' || magic[1] != 'R' || magic[2] != 'U' || magic[3] != 'N')
        return Error(ErrorKind::Malformed, 0, "not run options");
    // Offset 4 is the version field.
    if (version != kVersion || (options.flags & ~kKnownFlags) != 0)
        return Error(ErrorKind::Unsupported, 4, "run options of another version");
    if (options.encrypted()) {
        std::uint16_t length = 0;
        if (!reader.u16le(length))
            return Error(ErrorKind::Truncated, reader.pos(), "run options cut short");
        if (length == 0 || length > kMaxPassword)
            return Error(ErrorKind::Malformed, reader.pos(), "password length out of range");
        for (std::uint16_t i = 0; i < length; ++i) {
            std::uint16_t unit = 0;
            if (!reader.u16le(unit))
                return Error(ErrorKind::Truncated, reader.pos(), "run options cut short");
            options.password.push_back(static_cast<char16_t>(unit));
        }
        std::uint8_t saltSize = 0;
        if (!reader.u8(options.keyCycles) || !reader.u8(saltSize))
            return Error(ErrorKind::Truncated, reader.pos(), "run options cut short");
        if (saltSize > kMaxSalt)
            return Error(ErrorKind::Malformed, reader.pos(), "salt too long");
        options.keySalt.resize(saltSize);
        options.key.resize(kKeySize);
        // The salt read is skipped when saltSize is 0, while the key is always read as exactly 32
        // bytes.
        if ((saltSize > 0 && !reader.bytes(options.keySalt.data(), saltSize)) ||
            !reader.bytes(options.key.data(), kKeySize))
            return Error(ErrorKind::Truncated, reader.pos(), "run options cut short");
    }
    // Trailing bytes are refused, so a record ends exactly where its last field does.
    if (!reader.atEnd())
        return Error(ErrorKind::Malformed, reader.pos(), "bytes after the run options");
    return Error();
}

} // namespace quillon
