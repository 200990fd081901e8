/*
 * Reads the file-properties part of a 7z header and ties each file to its data. FileProperties
 * walks the property records in one pass. It turns names into entries as they are read and
 * collects the empty-stream, empty-file, time and attribute bits, then complete() checks that the
 * counts agree. parseFiles bounds the file count and runs that reader. It then walks the files in
 * order, giving each file with data the next substream of the already parsed folders, with its
 * size and CRC, while files without a stream become empty files or directories.
 */
#include "archivestate.h"

#include "names.h"
#include "utf.h"

#include <algorithm>
#include <set>

namespace quillon::sevenzip {

using namespace detail;

namespace {

// Times or attributes of the files that have them, in file order, with the
// bits telling which files those are.
struct FileValues
{
    // Set once the property has been read; until then has() is false for every file.
    bool present = false;
    // The property marked every file as defined, so defined stays empty and is not consulted.
    bool all = false;
    std::vector<bool> defined;
    // Holds only the defined files' values, packed: the k-th value belongs to the k-th file for
    // which has() is true, so parseFiles keeps its own running index into it.
    std::vector<std::uint64_t> values;
    bool has(std::size_t i) const { return present && (all || (i < defined.size() && defined[i])); }
};

// The file properties of the header: names become entries as they are read;
// every container grows with the bytes read, not with the number of files.
class FileProperties
{
public:
    // n is the file count, already bounded by parseFiles; read() clears entries and fills it.
    FileProperties(std::size_t n, NameMapping mapping, std::vector<Entry> &entries)
        : m_n(n), m_mapping(mapping), m_entries(entries)
    {
    }

    Error read(HeaderParser &p)
    {
        ByteReader &r = p.r;
        m_entries.clear();
        // Each record is an id, a byte size and that many bytes; kEnd ends the list.
        for (;;) {
            std::uint64_t type = 0, size = 0;
            if (!p.number(type))
                return p.truncated("file property");
            if (type == kEnd)
                break;
            if (!p.number(size))
                return p.truncated("file property");
            if (size > r.remaining())
                return p.truncated("file property");
            // kDummy may repeat; any other id seen twice is refused, and the same set lets
            // property() check that empty streams came first.
            if (type != kDummy && !m_seen.insert(type).second)
                return p.malformed("duplicate file property");
            // The property parses its own reader while the outer one skips the whole declared
            // size, so unknown ids and any unread tail of a property are passed over.
            ByteReader sub = r.sub(r.pos(), size);
            r.skip(size);
            Error e = property(p, type, sub);
            if (e.failed())
                return e;
        }
        return complete(p);
    }

    std::vector<bool> emptyStream, emptyFile;
    FileValues mtimes, attrs;

private:
    Error property(HeaderParser &p, std::uint64_t type, ByteReader &sub)
    {
        HeaderParser q(sub, "files: ");
        Error e;
        switch (type) {
        case kEmptyStream:
            if ((e = q.bits(m_n, emptyStream, "empty streams")).failed())
                return e;
            // Empty-file and anti bits come one per empty stream, so this count sizes both.
            m_numEmpty =
                static_cast<std::size_t>(std::count(emptyStream.begin(), emptyStream.end(), true));
            return {};
        case kEmptyFile:
            // Its length depends on m_numEmpty, which is known only after the empty-stream bits.
            if (!m_seen.count(kEmptyStream))
                return p.malformed("empty files before empty streams");
            return q.bits(m_numEmpty, emptyFile, "empty files");
        case kAnti:
            if (!m_seen.count(kEmptyStream))
                return p.malformed("anti items before empty streams");
            if ((e = q.bits(m_numEmpty, m_anti, "anti items")).failed())
                return e;
            if (std::find(m_anti.begin(), m_anti.end(), true) != m_anti.end())
                return Error(ErrorKind::Unsupported, sub.absolutePos(), "anti items (deletions)");
            return {};
        case kName:
            return names(q, sub);
        case kMTime:
        case kWinAttributes:
            return timesOrAttributes(q, sub, type == kMTime);
        default:
            return {}; // other times, start positions, padding
        }
    }

    // Each name becomes an entry as soon as it is read.
    Error names(HeaderParser &q, ByteReader &sub)
    {
        std::uint8_t external = 0;
        if (!sub.u8(external))
            return q.truncated("names");
        if (external)
            return q.error(ErrorKind::Unsupported, "external names");
        std::u16string name;
        // Names are UTF-16LE, each ended by a zero unit; reading stops after n names, leaving any
        // further bytes of the property unread.
        while (m_entries.size() < m_n) {
            std::uint16_t c = 0;
            if (!sub.u16le(c))
                return q.truncated("names");
            if (c != 0) {
                name.push_back(static_cast<char16_t>(c));
                continue;
            }
            const std::string stored = utf16ToUtf8(name);
            name.clear();
            m_entries.emplace_back();
            // A name the mapping refuses fails the whole header, quoting the name as stored.
            if (!mapEntryName(stored, m_mapping, m_entries.back().path))
                return Error(ErrorKind::Malformed, sub.absolutePos(),
                             "unsafe file name \"" + stored + "\"");
        }
        return {};
    }

    Error timesOrAttributes(HeaderParser &q, ByteReader &sub, bool times)
    {
        FileValues &v = times ? mtimes : attrs;
        // Times take 8 bytes each, attributes 4.
        const std::uint64_t itemSize = times ? 8 : 4;
        // Bits, the external byte, values: without the last byte, what
        // follows the bits is as long as the values.
        if (sub.remaining() == 0)
            return q.truncated("file times or attributes");
        // definedBits reads from this shortened copy, so its room check leaves out the trailing
        // byte. For example, with 3 of 5 attributes defined, the body after the bits must still
        // hold 12 bytes.
        ByteReader body = sub.sub(0, sub.size() - 1);
        HeaderParser b(body, "files: ");
        Error e = b.definedBits(m_n, itemSize, v.all, v.defined, "file times or attributes");
        if (e.failed())
            return e;
        // Moves sub past the all-defined flag and bits that body consumed, onto the external byte.
        sub.skip(body.pos());
        std::uint8_t external = 0;
        if (!sub.u8(external))
            return q.truncated("file times or attributes");
        if (external)
            return q.error(ErrorKind::Unsupported, "external file data");
        v.present = true;
        for (std::size_t i = 0; i < m_n; ++i) {
            if (!v.has(i))
                continue;
            std::uint64_t value = 0;
            std::uint32_t value32 = 0;
            const bool ok = times ? sub.u64le(value) : sub.u32le(value32);
            if (!ok)
                return q.truncated("file times or attributes");
            // Attributes are widened to 64 bits so both kinds share one vector.
            v.values.push_back(times ? value : value32);
        }
        return {};
    }

    // Every file named, and the empty-file bits as many as the empty streams.
    Error complete(HeaderParser &p)
    {
        if (m_entries.size() != m_n)
            return p.malformed("file names missing");
        // Without the empty-stream property every file has a stream.
        if (emptyStream.empty())
            emptyStream.assign(m_n, false);
        // Without the empty-file property every empty stream becomes a directory in parseFiles.
        if (emptyFile.empty())
            emptyFile.assign(m_numEmpty, false);
        if (emptyFile.size() != m_numEmpty || (!m_anti.empty() && m_anti.size() != m_numEmpty))
            return p.malformed("empty file records");
        return {};
    }

    const std::size_t m_n;
    const NameMapping m_mapping;
    // Owned by the caller; read() clears it and appends one entry per name.
    std::vector<Entry> &m_entries;
    std::vector<bool> m_anti;
    std::size_t m_numEmpty = 0;
    // Property ids already read, for the duplicate and order checks.
    std::set<std::uint64_t> m_seen;
};

} // namespace

Error Archive::State::parseFiles(HeaderParser &p)
{
    ByteReader &r = p.r;
    // A file takes four bytes at least: a name of one character and its
    // terminator.
    std::uint64_t numFiles = 0;
    // Caps the count by the bytes left: 100 remaining bytes allow 25 files.
    Error e = p.count(numFiles, r.remaining() / 4, "number of files");
    if (e.failed())
        return e;
    // Listed, a file costs an entry and a record however few header bytes
    // declare it: they stay within 32 MiB plus three times the header, so a
    // small archive cannot ask for gigabytes.
    constexpr std::uint64_t kEntryBudget = std::uint64_t(32) << 20;
    // For example, a 1 MiB header allows 35 MiB divided by the size of one entry plus one record.
    if (numFiles > (kEntryBudget + 3 * r.size()) / (sizeof(Entry) + sizeof(FileRecord)))
        return p.error(ErrorKind::LimitExceeded, "number of files too large for the header");
    const auto n = static_cast<std::size_t>(numFiles);
    FileProperties files(n, options.mapping, entries);
    if ((e = files.read(p)).failed())
        return e;

    // Match files with streams to the substreams, in order.
    std::size_t folder = 0;
    // inFolder counts the substreams of the current folder already given out; substream indexes
    // subSizes across all folders.
    std::uint64_t inFolder = 0;
    std::uint64_t substream = 0;
    records.clear();
    records.reserve(n);
    std::size_t emptyIndex = 0, mtimeIndex = 0, attrIndex = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // entries holds exactly n items, as complete() checked.
        Entry &entry = entries[i];
        records.emplace_back();
        FileRecord &record = records.back();
        if (files.attrs.has(i)) {
            entry.hasAttributes = true;
            entry.attributes = static_cast<std::uint32_t>(files.attrs.values[attrIndex++]);
        }
        if (files.mtimes.has(i)) {
            entry.hasModificationTime = true;
            entry.modificationTime = files.mtimes.values[mtimeIndex++];
        }
        if (files.emptyStream[i]) {
            // Empty streams take the empty-file bits in turn: a set bit means an empty file and a
            // clear one a directory; neither gets a stream.
            const bool isFile = files.emptyFile[emptyIndex++];
            entry.isDirectory = !isFile;
            continue;
        }
        // Skips folders whose substreams are used up, and those with none. With folders of 2, 0
        // and 1 substreams, the third file with data lands in folder 2 as substream 2.
        while (folder < streams.folders.size() &&
               inFolder == streams.folders[folder].numSubstreams) {
            ++folder;
            inFolder = 0;
        }
        if (folder == streams.folders.size())
            return p.malformed("more files than streams");
        record.hasStream = true;
        record.folder = folder;
        record.substream = substream;
        const auto k = static_cast<std::size_t>(substream);
        entry.size = streams.subSizes[k];
        entry.hasCrc = streams.subCrc(k, entry.crc);
        // Refuses a sum of sizes that would wrap past 64 bits.
        if (totalSize > UINT64_MAX - entry.size)
            return p.malformed("total size");
        totalSize += entry.size;
        ++inFolder;
        ++substream;
    }
    // Every substream must belong to some file.
    if (substream != streams.subSizes.size())
        return p.malformed("fewer files than streams");
    return {};
}

} // namespace quillon::sevenzip
