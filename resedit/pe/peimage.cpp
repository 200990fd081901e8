/*
 * Parses a PE image, from memory or from a file, into a PeImage and answers resource lookups over
 * it. parsePe runs four stages in order: COFF header, optional header, section table, then
 * resources. Each stage reads offsets the previous one stored in the PeImage, and parsing stops at
 * the first error. mapRange turns RVAs into file offsets through the section table, with the
 * headers mapped at RVA 0 as a last resort. ResourceTreeReader walks the type, name and language
 * directories and copies each leaf's data into a flat list, under caps on entries visited and
 * bytes copied; the lookup functions search that list.
 */
#include "peimage.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillon::pe {

namespace {

// Limits checked before anything is allocated or looped over.
constexpr std::uint64_t kMaxResourceSize = 256ull << 20; // one resource
constexpr std::uint64_t kMaxResourceCount = 1u << 16;    // leaves in the tree
constexpr std::uint64_t kMaxEntriesVisited = 1u << 20;   // directory entries in total
constexpr std::uint32_t kMaxDataDirectories = 16;
constexpr std::uint64_t kMaxImageFileSize = 4ull << 30;

constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
// Both flags are the top bit of their field. In a target field it marks a subdirectory; in a name
// field it marks a string name, whose offset is the remaining 31 bits.
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kNameFlag = 0x80000000u;

struct DirEntry
{
    ResId id;
    std::uint32_t target = 0; // offset inside the resource section, flag stripped
    bool subdirectory = false;
};

// Finds the section whose raw data holds [rva, rva + length), and the file
// offset of rva. The range must also lie inside the file.
bool mapRange(const PeImage &image, std::uint32_t rva, std::uint64_t length, std::uint64_t &offset)
{
    // The first section whose raw data holds the whole range wins; later overlapping sections are
    // not consulted.
    for (const Section &s : image.sections) {
        if (rva < s.virtualAddress)
            continue;
        const std::uint64_t delta = rva - s.virtualAddress;
        // With length 0 (from rvaToOffset), the extra test still requires the RVA itself to lie
        // inside the raw data. For example, with virtualAddress 0x1000 and rawSize 0x200, RVA
        // 0x1200 gives delta 0x200 and is rejected.
        if (!rangeInside(delta, length, s.rawSize) || (length == 0 && delta >= s.rawSize))
            continue;
        // Example: rawOffset 0x400, virtualAddress 0x1000 and RVA 0x1010 give file offset 0x410.
        const std::uint64_t fileOffset = std::uint64_t(s.rawOffset) + delta;
        // A section may declare raw data past the end of the file; such a section is skipped
        // rather than trusted.
        if (!rangeInside(fileOffset, length, image.fileSize))
            continue;
        offset = fileOffset;
        return true;
    }
    // The headers are mapped at RVA 0 as they stand in the file.
    if (rangeInside(rva, length, image.sizeOfHeaders) && rangeInside(rva, length, image.fileSize) &&
        (length > 0 || rva < image.sizeOfHeaders)) {
        offset = rva;
        return true;
    }
    return false;
}

// Entry offsets are relative to the tree's start, so every read goes through m_tree. Errors report
// m_tree.base() plus that offset.
class ResourceTreeReader
{
public:
    ResourceTreeReader(const std::uint8_t *file, PeImage &image, ByteReader tree)
        : m_file(file), m_image(image), m_tree(tree)
    {
    }

    Error read()
    {
        std::vector<DirEntry> types;
        // The root directory, at offset 0 of the tree, lists the types.
        Error err = readDirectory(0, types);
        if (err.failed())
            return err;
        for (const DirEntry &type : types) {
            // Type and name entries must be subdirectories; a single leaf at either level rejects
            // the whole tree.
            if (!type.subdirectory)
                return malformed(type.target, "resource type entry is not a directory");
            std::vector<DirEntry> names;
            if ((err = readDirectory(type.target, names)).failed())
                return err;
            for (const DirEntry &name : names) {
                if (!name.subdirectory)
                    return malformed(name.target, "resource name entry is not a directory");
                std::vector<DirEntry> languages;
                if ((err = readDirectory(name.target, languages)).failed())
                    return err;
                for (const DirEntry &language : languages) {
                    // A fourth level is refused: loops end here too.
                    if (language.subdirectory)
                        return malformed(language.target, "resource tree deeper than 3 levels");
                    // The language ID becomes the resource's 16-bit language, so a string there
                    // cannot be stored.
                    if (language.id.isName)
                        return malformed(language.target, "resource language is a string");
                    if ((err = readData(type.id, name.id, language)).failed())
                        return err;
                }
            }
        }
        // Resources are appended in walk order: by type, then name, then language, each level in
        // readDirectory's sorted order. resourceNames relies on this adjacency.
        return Error();
    }

private:
    Error malformed(std::uint64_t offset, const char *context) const
    {
        return Error(ErrorKind::Malformed, m_tree.base() + offset, context);
    }

    // A directory is a 16-byte header with the named count at 12 and the ID count at 14, followed
    // by 8-byte entries. For example, 2 named and 3 IDs give 40 bytes of entries from offset + 16.
    Error readDirectory(std::uint32_t offset, std::vector<DirEntry> &out)
    {
        std::uint16_t named = 0;
        std::uint16_t ids = 0;
        if (!m_tree.peekAt(std::uint64_t(offset) + 12, named) ||
            !m_tree.peekAt(std::uint64_t(offset) + 14, ids))
            return Error(ErrorKind::Truncated, m_tree.base() + offset, "resource directory");
        const std::uint64_t count = std::uint64_t(named) + ids;
        // The counter is cumulative over the whole tree, so a directory referenced by many entries
        // is counted on every visit.
        m_entriesVisited += count;
        if (m_entriesVisited > kMaxEntriesVisited)
            return Error(ErrorKind::LimitExceeded, m_tree.base() + offset,
                         "too many resource directory entries");
        // The entry range is checked against the tree before reserve, so the vector is sized only
        // for entries that really lie inside it.
        ByteReader entries = m_tree.sub(std::uint64_t(offset) + 16, count * 8);
        if (!entries.ok())
            return Error(ErrorKind::Truncated, m_tree.base() + offset,
                         "resource directory entries");
        out.clear();
        out.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint32_t nameField = 0;
            std::uint32_t targetField = 0;
            // These reads need no checks, because sub already guaranteed 8 bytes per entry.
            entries.u32le(nameField);
            entries.u32le(targetField);
            DirEntry entry;
            entry.subdirectory = (targetField & kSubdirectoryFlag) != 0;
            entry.target = targetField & ~kSubdirectoryFlag;
            if (nameField & kNameFlag) {
                Error err = readName(nameField & ~kNameFlag, entry.id);
                if (err.failed())
                    return err;
            } else {
                // A numeric name must fit in 16 bits; anything larger makes the tree malformed.
                if (nameField > 0xffffu)
                    return malformed(offset, "resource ID above 65535");
                entry.id = ResId::fromId(static_cast<std::uint16_t>(nameField));
            }
            out.push_back(std::move(entry));
        }
        // The system reports named entries first as stored, then IDs ascending.
        std::stable_partition(out.begin(), out.end(),
                              [](const DirEntry &e) { return e.id.isName; });
        const auto firstId =
            std::find_if(out.begin(), out.end(), [](const DirEntry &e) { return !e.id.isName; });
        // Only the ID part is sorted, and the stable sort keeps the stored order of duplicate IDs.
        // Stored IDs 3, 1, 2 after a name "A" become "A", 1, 2, 3.
        std::stable_sort(firstId, out.end(),
                         [](const DirEntry &a, const DirEntry &b) { return a.id.id < b.id.id; });
        return Error();
    }

    // A name is a 2-byte count of UTF-16 code units followed by the units. For example, a length
    // of 4 means 8 bytes starting at offset + 2.
    Error readName(std::uint32_t offset, ResId &out) const
    {
        std::uint16_t length = 0;
        if (!m_tree.peekAt(offset, length))
            return Error(ErrorKind::Truncated, m_tree.base() + offset, "resource name");
        ByteReader chars = m_tree.sub(std::uint64_t(offset) + 2, std::uint64_t(length) * 2);
        if (!chars.ok())
            return Error(ErrorKind::Truncated, m_tree.base() + offset, "resource name");
        std::u16string name;
        name.reserve(length);
        for (std::uint16_t i = 0; i < length; ++i) {
            std::uint16_t c = 0;
            chars.u16le(c);
            name.push_back(static_cast<char16_t>(c));
        }
        out = ResId::fromName(std::move(name));
        return Error();
    }

    Error readData(const ResId &type, const ResId &name, const DirEntry &language)
    {
        std::uint32_t rva = 0;
        std::uint32_t size = 0;
        std::uint32_t codePage = 0;
        // A data entry holds RVA, size and code page. sub asks for 16 bytes, so an entry cut short
        // by the tree's end fails here.
        ByteReader entry = m_tree.sub(language.target, 16);
        if (!entry.u32le(rva) || !entry.u32le(size) || !entry.u32le(codePage))
            return Error(ErrorKind::Truncated, m_tree.base() + language.target,
                         "resource data entry");
        // The count cap is checked before the push, so at most kMaxResourceCount resources are
        // stored.
        if (m_image.resources.size() >= kMaxResourceCount)
            return Error(ErrorKind::LimitExceeded, m_tree.base() + language.target,
                         "too many resources");
        if (size > kMaxResourceSize)
            return Error(ErrorKind::LimitExceeded, m_tree.base() + language.target,
                         "resource larger than 256 MiB");
        // Resources may share data, so the copies are capped as a whole.
        m_bytesCopied += size;
        // For example, a 1 MiB file allows at most 3 MiB of resource data copied in total.
        if (m_bytesCopied > 2 * m_image.fileSize + (1u << 20))
            return Error(ErrorKind::LimitExceeded, m_tree.base() + language.target,
                         "resource data larger than the file");
        std::uint64_t offset = 0;
        // A zero-size resource skips mapping entirely and is stored with empty data.
        if (size > 0 && !mapRange(m_image, rva, size, offset))
            return malformed(language.target, "resource data outside every section");
        Resource res;
        res.type = type;
        res.name = name;
        res.language = language.id.id;
        res.codePage = codePage;
        if (size > 0)
            res.data.assign(m_file + offset, m_file + offset + size);
        m_image.resources.push_back(std::move(res));
        return Error();
    }

    const std::uint8_t *m_file;
    PeImage &m_image;
    ByteReader m_tree;
    std::uint64_t m_entriesVisited = 0;
    std::uint64_t m_bytesCopied = 0;
};

// The DOS stub's pointer and the COFF header: the number of sections and the
// optional header's size.
Error readCoffHeader(const ByteReader &file, PeImage &out, std::uint16_t &sectionCount)
{
    std::uint16_t mz = 0;
    if (!file.peekAt(0, mz))
        return Error(ErrorKind::Truncated, 0, "DOS header");
    if (mz != 0x5a4d)
        return Error(ErrorKind::Malformed, 0, "no MZ signature");
    // The PE header offset is the 32-bit field at 0x3c of the DOS header.
    if (!file.peekAt(0x3c, out.peOffset))
        return Error(ErrorKind::Truncated, 0x3c, "DOS header");

    // The 24 bytes are the 4-byte signature and the 20-byte COFF header. The skips pass Machine,
    // then the timestamp, symbol table pointer and symbol count; Characteristics is not read.
    ByteReader coff = file.sub(out.peOffset, 24);
    std::uint32_t signature = 0;
    coff.u32le(signature);
    coff.skip(2); // Machine: both PE32 and PE32+ are read whatever it says
    coff.u16le(sectionCount);
    coff.skip(12);
    coff.u16le(out.optionalHeaderSize);
    // One check covers every read: if sub was cut short, each read fails and ok() reports it.
    if (!coff.ok())
        return Error(ErrorKind::Truncated, out.peOffset, "PE header");
    if (signature != 0x00004550)
        return Error(ErrorKind::Malformed, out.peOffset, "no PE signature");
    return Error();
}

// The optional header's fields we use and its data directories.
Error readOptionalHeader(const ByteReader &file, PeImage &out)
{
    out.optionalHeaderOffset = std::uint64_t(out.peOffset) + 24;
    ByteReader opt = file.sub(out.optionalHeaderOffset, out.optionalHeaderSize);
    if (!opt.ok())
        return Error(ErrorKind::Truncated, out.optionalHeaderOffset, "optional header");
    std::uint16_t magic = 0;
    if (!opt.peekAt(0, magic))
        return Error(ErrorKind::Truncated, out.optionalHeaderOffset, "optional header");
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        return Error(ErrorKind::Unsupported, out.optionalHeaderOffset, "optional header magic");
    out.pe32plus = magic == kMagicPe32Plus;
    // The directory count sits 16 bytes later in PE32+, where ImageBase and the stack and heap
    // sizes are 8 bytes wide. The fields read at 32–68 lie at the same offsets in both formats.
    const std::uint64_t countOffset = out.pe32plus ? 108 : 92;
    std::uint32_t directoryCount = 0;
    if (!opt.peekAt(32, out.sectionAlignment) || !opt.peekAt(36, out.fileAlignment) ||
        !opt.peekAt(56, out.sizeOfImage) || !opt.peekAt(60, out.sizeOfHeaders) ||
        !opt.peekAt(64, out.checksum) || !opt.peekAt(68, out.subsystem) ||
        !opt.peekAt(countOffset, directoryCount))
        return Error(ErrorKind::Truncated, out.optionalHeaderOffset, "optional header");
    // The loader reads at most 16 directories, and only those the header holds.
    directoryCount = std::min(directoryCount, kMaxDataDirectories);
    // The directories must lie within the optional header's declared size; 16 directories take 128
    // bytes.
    ByteReader dirs = opt.sub(countOffset + 4, std::uint64_t(directoryCount) * 8);
    if (!dirs.ok())
        return Error(ErrorKind::Truncated, out.optionalHeaderOffset + countOffset,
                     "data directories");
    out.dataDirectories.resize(directoryCount);
    for (DataDirectory &d : out.dataDirectories) {
        dirs.u32le(d.rva);
        dirs.u32le(d.size);
    }
    return Error();
}

// The section headers, and where the image's section data ends in the file.
Error readSectionTable(const ByteReader &file, std::uint16_t sectionCount, PeImage &out)
{
    // The table follows the optional header's declared size, not the standard size for its magic.
    out.sectionTableOffset = out.optionalHeaderOffset + out.optionalHeaderSize;
    ByteReader table = file.sub(out.sectionTableOffset, std::uint64_t(sectionCount) * 40);
    if (!table.ok())
        return Error(ErrorKind::Truncated, out.sectionTableOffset, "section table");
    out.sections.resize(sectionCount);
    for (Section &s : out.sections) {
        char name[8] = {};
        table.bytes(name, 8);
        // An 8-character name has no terminator, so strnlen caps it at 8; shorter names lose their
        // NUL padding.
        s.name.assign(name, strnlen(name, 8));
        table.u32le(s.virtualSize);
        table.u32le(s.virtualAddress);
        table.u32le(s.rawSize);
        table.u32le(s.rawOffset);
        // This skips the relocation and line-number pointers and their counts.
        table.skip(12);
        table.u32le(s.characteristics);
        // imageEnd is the furthest end of any section's raw data, clipped to the file size.
        // Sections without raw data do not count.
        if (s.rawSize > 0)
            out.imageEnd = std::max(out.imageEnd, std::uint64_t(s.rawOffset) + s.rawSize);
    }
    out.imageEnd = std::min(out.imageEnd, file.size());
    return Error();
}

// The resource tree the data directory names, if any; no resources when it
// is damaged.
Error readResources(const std::uint8_t *data, const ByteReader &file, PeImage &out)
{
    // A header with too few directories, or an empty resource entry, means no resources, not an
    // error.
    if (out.dataDirectories.size() <= kDirResource)
        return Error();
    const DataDirectory res = out.dataDirectories[kDirResource];
    if (res.rva == 0 || res.size == 0)
        return Error();
    // The directory size is often inexact; the tree may use the whole rest
    // of its section.
    std::uint64_t treeOffset = 0;
    // Only the 16-byte root header has to map; the rest is bounded below.
    if (!mapRange(out, res.rva, 16, treeOffset))
        return Error(ErrorKind::Malformed, out.optionalHeaderOffset,
                     "resource directory outside every section");
    const std::uint64_t size = file.size();
    std::uint64_t treeEnd = size;
    // If several sections hold the tree's start, the last one listed sets the end. If none does (a
    // tree in the headers), the tree runs to the end of the file.
    for (const Section &s : out.sections) {
        const std::uint64_t start = s.rawOffset;
        const std::uint64_t end = start + s.rawSize;
        if (treeOffset >= start && treeOffset < end)
            treeEnd = std::min(end, size);
    }
    ResourceTreeReader tree(data, out, file.sub(treeOffset, treeEnd - treeOffset));
    Error err = tree.read();
    if (err.failed())
        out.resources.clear();
    return err;
}

} // namespace

Error parsePe(const std::uint8_t *data, std::uint64_t size, PeImage &out)
{
    // Resetting first means a failed parse leaves nothing from a previous image in out.
    out = PeImage();
    out.fileSize = size;
    const ByteReader file(data, size);
    std::uint16_t sectionCount = 0;
    Error err = readCoffHeader(file, out, sectionCount);
    // Each stage runs only if every earlier one succeeded.
    if (err.ok())
        err = readOptionalHeader(file, out);
    if (err.ok())
        err = readSectionTable(file, sectionCount, out);
    if (err.ok())
        err = readResources(data, file, out);
    return err;
}

Error loadPeFile(const std::string &path, std::vector<std::uint8_t> &bytes, PeImage &out)
{
    out = PeImage();
    bytes.clear();
    // Opening at the end lets tellg report the file's length.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return Error(ErrorKind::Io, 0, "cannot open " + path);
    const std::streamoff length = in.tellg();
    if (length < 0)
        return Error(ErrorKind::Io, 0, "cannot read " + path);
    if (static_cast<std::uint64_t>(length) > kMaxImageFileSize)
        return Error(ErrorKind::LimitExceeded, 0, "file larger than 4 GiB");
    // An empty file is not read; parsePe then fails on the missing DOS header.
    bytes.resize(static_cast<std::size_t>(length));
    in.seekg(0);
    if (length > 0 && !in.read(reinterpret_cast<char *>(bytes.data()), length))
        return Error(ErrorKind::Io, 0, "cannot read " + path);
    return parsePe(bytes.data(), bytes.size(), out);
}

std::vector<ResId> resourceNames(const PeImage &image, const ResId &type)
{
    std::vector<ResId> names;
    for (const Resource &r : image.resources) {
        if (r.type != type)
            continue;
        // Languages of one name are adjacent, so each name is reported once.
        if (names.empty() || names.back() != r.name)
            names.push_back(r.name);
    }
    return names;
}

// Returns the match whose language ranks earliest in kLoaderLanguages. If no match has a listed
// language, it returns the first match stored, or nullptr if there is none.
const Resource *findResource(const PeImage &image, const ResId &type, const ResId &name)
{
    const Resource *first = nullptr;
    // Each rank keeps only its first match, so duplicate languages resolve to stored order.
    const Resource *byRank[std::size(kLoaderLanguages)] = {};
    for (const Resource &r : image.resources) {
        if (r.type != type || r.name != name)
            continue;
        if (!first)
            first = &r;
        for (std::size_t i = 0; i < std::size(kLoaderLanguages); ++i) {
            if (r.language == kLoaderLanguages[i] && !byRank[i])
                byRank[i] = &r;
        }
    }
    for (const Resource *r : byRank) {
        if (r)
            return r;
    }
    return first;
}

// Exact language only, with no fall-back; returns nullptr when that language is absent.
const Resource *findResource(const PeImage &image, const ResId &type, const ResId &name,
                             std::uint16_t language)
{
    for (const Resource &r : image.resources) {
        if (r.type == type && r.name == name && r.language == language)
            return &r;
    }
    return nullptr;
}

// With length 0, the RVA must fall inside some section's raw data or inside the headers.
bool rvaToOffset(const PeImage &image, std::uint32_t rva, std::uint64_t &offset)
{
    return mapRange(image, rva, 0, offset);
}

} // namespace quillon::pe
