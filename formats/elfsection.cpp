/*
 * Finds a named section in a little-endian ELF32 or ELF64 file and reports its file offset and
 * size. find checks the identification bytes and reads the 64-byte header, the whole section
 * header table and the section-name string table through readTable, which caps each read at
 * kMaxTableBytes and keeps it inside the file. It then scans the entries in order and stops at the
 * first exact name match. A file that is not such an ELF file, or has no sections, is not an error
 * and leaves found false. findElfSection resets the outputs first and turns allocation failure
 * into an OutOfMemory error.
 */
#include "elfsection.h"

#include <cstring>
#include <new>
#include <vector>

namespace quillon {
namespace {

constexpr std::uint64_t kMaxTableBytes = 16u << 20;

// A 32-bit field of ELF32, or the 64-bit one of ELF64.
bool word(const ByteReader &r, bool is64, std::uint64_t at32, std::uint64_t at64,
          std::uint64_t &out)
{
    if (is64)
        return r.peekAt(at64, out);
    std::uint32_t value = 0;
    if (!r.peekAt(at32, value))
        return false;
    out = value;
    return true;
}

Error readTable(Input &in, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t> &out)
{
    // The size is checked before the range and before resizing, so a huge declared size fails as
    // LimitExceeded without allocating; a zero size gives an empty vector and no read.
    if (size > kMaxTableBytes)
        return Error(ErrorKind::LimitExceeded, offset, "ELF table too large");
    if (!rangeInside(offset, size, in.size()))
        return Error(ErrorKind::Malformed, offset, "ELF table outside the file");
    out.resize(static_cast<std::size_t>(size));
    if (size && !in.readAt(offset, out.data(), out.size()))
        return Error(ErrorKind::Io, offset, "cannot read the file");
    return {};
}

Error find(Input &in, const std::string &name, bool &found, std::uint64_t &offset,
           std::uint64_t &size)
{
    std::uint8_t ident[6] = {};
    // Byte 4 is the class (1 for ELF32, 2 for ELF64) and byte 5 the data encoding, which must be 1
    // (little-endian). Any other value, or a file shorter than the 64-byte ELF64 header, counts as
    // not ELF and returns no error.
    if (in.size() < 0x40 || !in.readAt(0, ident, sizeof ident) || ident[0] != 0x7F ||
        ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F' || ident[5] != 1 ||
        (ident[4] != 1 && ident[4] != 2))
        return {};
    const bool is64 = ident[4] == 2;
    std::vector<std::uint8_t> block;
    Error e = readTable(in, 0, 0x40, block);
    if (e.failed())
        return e;
    const ByteReader header(block.data(), block.size());
    std::uint64_t shoff = 0;
    std::uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
    // e_shoff, e_shentsize, e_shnum and e_shstrndx sit at different offsets in the two classes.
    if (!word(header, is64, 0x20, 0x28, shoff) || !header.peekAt(is64 ? 0x3A : 0x2E, shentsize) ||
        !header.peekAt(is64 ? 0x3C : 0x30, shnum) || !header.peekAt(is64 ? 0x3E : 0x32, shstrndx))
        return Error(ErrorKind::Truncated, 0, "ELF header");
    if (shnum == 0)
        return {};
    // An entry smaller than the standard 40 or 64 bytes could not hold the fields that entry
    // reads, and the name table index must name an existing entry.
    if (shentsize < (is64 ? 64 : 40) || shstrndx >= shnum)
        return Error(ErrorKind::Malformed, 0, "ELF section table");
    std::vector<std::uint8_t> table;
    // Two 16-bit counts can multiply to nearly 4 GiB (65535 * 65535), so the 16 MiB limit in
    // readTable is what refuses an oversized table.
    if ((e = readTable(in, shoff, std::uint64_t{shentsize} * shnum, table)).failed())
        return e;
    const ByteReader sections(table.data(), table.size());
    // A section's name offset, type, file offset and size.
    const auto entry = [&](std::uint16_t i, std::uint32_t &nameAt, std::uint32_t &type,
                           std::uint64_t &at, std::uint64_t &bytes) {
        const std::uint64_t base = std::uint64_t{i} * shentsize;
        return sections.peekAt(base, nameAt) && sections.peekAt(base + 4, type) &&
               word(sections, is64, base + 16, base + 24, at) &&
               word(sections, is64, base + 20, base + 32, bytes);
    };
    std::uint32_t nameAt = 0, type = 0;
    std::uint64_t namesOffset = 0, namesSize = 0;
    if (!entry(shstrndx, nameAt, type, namesOffset, namesSize))
        return Error(ErrorKind::Malformed, shoff, "ELF section table");
    std::vector<std::uint8_t> names;
    if ((e = readTable(in, namesOffset, namesSize, names)).failed())
        return e;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        std::uint64_t at = 0, bytes = 0;
        // Type 8 is SHT_NOBITS, which has no bytes in the file. The name needs name.size() + 1
        // bytes from nameAt, so comparing the terminating NUL stays inside the table and rejects
        // longer names that share the prefix: for ".quillonrun" (11 characters) at nameAt 10 of a
        // 20-byte table, only 10 bytes remain and the entry is skipped.
        if (!entry(i, nameAt, type, at, bytes))
            return Error(ErrorKind::Malformed, shoff, "ELF section table");
        // The name, NUL-terminated inside the name table.
        if (type == 8 || nameAt >= names.size() || names.size() - nameAt <= name.size() ||
            std::memcmp(names.data() + nameAt, name.c_str(), name.size() + 1) != 0)
            continue;
        // Only a matching section's bounds are checked; one that lies outside the file is an
        // error, not a miss.
        if (!rangeInside(at, bytes, in.size()))
            return Error(ErrorKind::Malformed, shoff, "ELF section outside the file");
        found = true;
        offset = at;
        size = bytes;
        return {};
    }
    return {};
}

} // namespace

Error findElfSection(Input &input, const std::string &name, bool &found, std::uint64_t &offset,
                     std::uint64_t &size)
{
    found = false;
    offset = size = 0;
    // Any vector resize in find may throw; the catch maps that to OutOfMemory.
    try {
        return find(input, name, found, offset, size);
    } catch (const std::bad_alloc &) {
        return Error(ErrorKind::OutOfMemory, 0, "out of memory");
    }
}

} // namespace quillon
