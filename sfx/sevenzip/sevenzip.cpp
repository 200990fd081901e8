/*
 * Opens a 7z archive and extracts its files. Archive forwards to State: open checks the start
 * header, reads and CRC-checks the next header, unwraps encoded headers, and parses the streams
 * and file records; placePacks turns pack positions into absolute offsets and swaps in a
 * decrypting input for encrypted folders. extract works only after a successful open (opened set),
 * and chooses between two paths. It can hand the folders to a multi-threaded in-place extraction,
 * or decode every entry in archive order through a Delivery. Allocation failures in either public
 * call come back as OutOfMemory errors.
 */
#include "sevenzip.h"

#include "archivestate.h"
#include "crc32.h"
#include "inplace.h"
#include "threads.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace quillon::sevenzip {

using namespace detail;

namespace {

// The six bytes a start header must begin with; open compares them with memcmp before anything
// else is read.
constexpr std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Start header layout as read by open: signature and version (8 bytes), then the CRC, then 20
// bytes that the CRC covers. Packed streams are counted from its end.
constexpr std::size_t kStartHeaderSize = 32;
// An encoded header is decoded in pieces of at most this many bytes, so the buffer never runs far
// ahead of the data actually produced.
constexpr std::size_t kChunk = 1 << 20;
// With nesting counted from 0, decodes happen at levels 0 to 3; at level 4 only a plain header is
// accepted, so at most four encoded headers may wrap each other.
constexpr int kMaxHeaderNesting = 4;
// Turns Input's boolean readAt into an Error, telling a range past the end (Truncated) apart from
// a read that failed (Io).
struct InputReader
{
    Input &input;
    Error read(std::uint64_t offset, void *buffer, std::size_t count)
    {
        // Checked before reading, so a short archive reports Truncated with the offset that ran
        // out.
        if (!rangeInside(offset, count, input.size()))
            return Error(ErrorKind::Truncated, offset, "archive ends early");
        if (!input.readAt(offset, buffer, count))
            return Error(ErrorKind::Io, offset, "cannot read the archive");
        return {};
    }
};

} // namespace

// Packed stream positions are relative to the end of the start header. Example: start 100, packPos
// 0, sizes {10, 20} give offsets 132 and 142. packLimit is the room after the start header up to
// the archive's end.
Error Archive::State::placePacks(StreamsInfo &s, std::uint64_t packLimit, std::uint64_t where)
{
    // Packed streams lie between the start header and the next header.
    std::uint64_t pos = s.packPos;
    if (pos > packLimit)
        return Error(ErrorKind::Malformed, where, "packed streams outside the archive");
    s.packOffsets.clear();
    for (auto size : s.packSizes) {
        // Written as a subtraction against the remaining room so a huge size cannot overflow pos.
        if (size > packLimit - pos)
            return Error(ErrorKind::Malformed, where, "packed streams outside the archive");
        s.packOffsets.push_back(start + kStartHeaderSize + pos);
        pos += size;
    }
    // Folders take consecutive packed streams in order; next never exceeds packSizes.size(), so
    // the subtraction in the check cannot wrap.
    std::size_t next = 0;
    for (auto &f : s.folders) {
        f.firstPack = next;
        if (f.packed.size() > s.packSizes.size() - next)
            return Error(ErrorKind::Malformed, where, "more folders than packed streams");
        next += f.packed.size();
        // Encryption is handled before checkFolder, so the folder that gets checked is the one
        // after its AES coders were dealt with.
        Error e = removeEncryption(s, f, where);
        if (e.failed())
            return e;
        e = checkFolder(f, s.packSizes, where);
        if (e.failed())
            return e;
        // A folder that is only Copy must unpack to exactly as many bytes as it has packed.
        if (f.coders.size() == 1 && f.coders[0].method == kCopy &&
            f.unpackSize() != s.packSizes[f.firstPack])
            return Error(ErrorKind::Malformed, where, "stored stream size");
    }
    return {};
}

// An encrypted folder's packed streams are read decrypted, through its AES
// coders' keys (decryption.h).
Error Archive::State::removeEncryption(StreamsInfo &s, Folder &f, std::uint64_t where)
{
    if (!hasAesCoder(f))
        return {};
    // The decrypting input wraps the current one and is created once. From then on, every read
    // through input goes through it.
    if (!decrypting) {
        decrypting = std::make_unique<DecryptingInput>(*input);
        input = decrypting.get();
    }
    return removeAesCoders(f, s.packSizes, s.packOffsets, *decrypting, options.key, where);
}

Error Archive::State::decodeHeader(ByteReader &r, std::vector<std::uint8_t> &out)
{
    HeaderParser p(r, "encoded header: ");
    StreamsInfo s;
    Error e = p.streamsInfo(s);
    if (e.failed())
        return e;
    // Same limit as for the main streams: the packed header data must lie after the start header
    // and before the archive's end.
    const std::uint64_t packLimit = end - kStartHeaderSize - start;
    if ((e = placePacks(s, packLimit, r.absolutePos())).failed())
        return e;
    if (s.folders.size() != 1)
        return Error(ErrorKind::Unsupported, r.absolutePos(), "encoded header folders");
    const Folder &f = s.folders[0];
    // Checked against the declared size before anything is allocated.
    if (f.unpackSize() > options.maxHeaderSize)
        return Error(ErrorKind::LimitExceeded, r.absolutePos(), "header too large");
    std::unique_ptr<Stream> stream;
    e = folderStream(s, f, stream);
    out.clear();
    const std::uint64_t size = f.unpackSize();
    std::uint32_t crc = 0;
    // If folderStream failed, e is already failed, so neither the loop nor the CRC check runs and
    // that error is returned. A decoder returning 0 bytes before the declared size is reached ends
    // as Truncated.
    while (e.ok() && out.size() < size) {
        // Grows with the data actually decoded, never by the declared size alone.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - out.size(), kChunk));
        const std::size_t old = out.size();
        out.resize(old + want);
        std::size_t got = 0;
        e = stream->read(out.data() + old, want, got);
        out.resize(old + got);
        if (e.ok() && got == 0)
            e = Error(ErrorKind::Truncated, r.absolutePos(), "encoded header ends early");
    }
    if (e.ok()) {
        crc = crc32(out.data(), out.size());
        // Without a stored CRC the decoded header is accepted as it is; the outer header CRC only
        // covered its encoded form.
        if (f.hasCrc && crc != f.crc)
            e = Error(ErrorKind::CrcMismatch, r.absolutePos(), "encoded header CRC");
    }
    // The header's packed streams are read: the archive's may lie elsewhere.
    stream.reset();
    if (decrypting)
        decrypting->clearRanges();
    return e;
}

// Accepted order: optional archive properties, main streams, files, then kEnd. Additional streams
// are refused, and substream sizes with no file records are malformed.
Error Archive::State::parseHeader(ByteReader &r)
{
    HeaderParser p(r, "header: ");
    std::uint64_t id = 0;
    if (!p.number(id))
        return p.truncated("header");
    Error e;
    if (id == kArchiveProperties) {
        // Archive properties are not used: each is skipped by its size until a kEnd type.
        for (;;) {
            std::uint64_t type = 0, size = 0;
            if (!p.number(type))
                return p.truncated("archive properties");
            if (type == kEnd)
                break;
            if (!p.number(size) || !r.skip(size))
                return p.truncated("archive properties");
        }
        if (!p.number(id))
            return p.truncated("header");
    }
    if (id == kAdditionalStreamsInfo)
        return p.error(ErrorKind::Unsupported, "additional streams");
    if (id == kMainStreamsInfo) {
        if ((e = p.streamsInfo(streams)).failed())
            return e;
        if ((e = placePacks(streams, end - kStartHeaderSize - start, r.absolutePos())).failed())
            return e;
        if (!p.number(id))
            return p.truncated("header");
    }
    if (id == kFilesInfo) {
        if ((e = parseFiles(p)).failed())
            return e;
        if (!p.number(id))
            return p.truncated("header");
    } else if (!streams.subSizes.empty()) {
        return p.malformed("streams without files");
    }
    if (id != kEnd)
        return p.malformed("header property");
    return {};
}

Archive::Archive() : m_state(std::make_unique<State>()) {}
Archive::~Archive() = default;

const std::vector<Entry> &Archive::entries() const
{
    return m_state->entries;
}
std::uint64_t Archive::totalUnpackSize() const
{
    return m_state->totalSize;
}
std::uint64_t Archive::archiveEnd() const
{
    return m_state->end;
}

// No exception leaves the reader: running out of memory is an error value.
Error Archive::open(Input &input, std::uint64_t offset, const Options &options)
{
    // The state is reset first so nothing from an earlier archive survives; after an allocation
    // failure it is reset again, leaving opened false so extract refuses.
    try {
        *m_state = State();
        return m_state->open(input, offset, options);
    } catch (const std::bad_alloc &) {
        *m_state = State();
        return Error(ErrorKind::OutOfMemory, offset, "out of memory");
    }
}

Error Archive::extract(Sink &sink)
{
    try {
        return m_state->extract(sink);
    } catch (const std::bad_alloc &) {
        return Error(ErrorKind::OutOfMemory, 0, "out of memory");
    }
}

Error Archive::State::open(Input &source, std::uint64_t offset, const Options &opts)
{
    State &s = *this;
    s.input = &source;
    s.options = opts;
    s.start = offset;
    InputReader in{source};
    std::uint8_t startHeader[kStartHeaderSize];
    Error e = in.read(offset, startHeader, sizeof startHeader);
    if (e.failed())
        return e;
    if (std::memcmp(startHeader, kSignature, sizeof kSignature) != 0)
        return Error(ErrorKind::Malformed, offset, "not a 7z archive");
    if (startHeader[6] != 0)
        return Error(ErrorKind::Unsupported, offset + 6, "7z format version");
    ByteReader sr(startHeader, sizeof startHeader, offset);
    std::uint32_t startCrc = 0, nextCrc = 0;
    std::uint64_t nextOffset = 0, nextSize = 0;
    // Skips the signature and the version bytes; the fields read next are little-endian.
    sr.skip(8);
    sr.u32le(startCrc);
    sr.u64le(nextOffset);
    sr.u64le(nextSize);
    sr.u32le(nextCrc);
    // The start CRC covers the 20 bytes after it: next header offset, size and CRC.
    if (crc32(startHeader + 12, 20) != startCrc)
        return Error(ErrorKind::CrcMismatch, offset + 8, "start header CRC");
    // Bytes after the start header, 0 when the input is shorter. Example: size 1000, offset 100
    // gives 868. The following check is arranged so that nextOffset plus nextSize cannot overflow.
    const std::uint64_t available =
        source.size() - std::min(source.size(), offset + kStartHeaderSize);
    if (nextOffset > available || nextSize > available - nextOffset)
        return Error(ErrorKind::Truncated, offset + 12,
                     "archive shorter than its start header says");
    if (nextSize > options.maxHeaderSize)
        return Error(ErrorKind::LimitExceeded, offset + 20, "header too large");
    const std::uint64_t headerPos = offset + kStartHeaderSize + nextOffset;
    s.end = headerPos + nextSize;
    // An empty next header is a valid empty archive: opened, with no entries.
    if (nextSize == 0) {
        s.opened = true;
        return {};
    }
    std::vector<std::uint8_t> header(static_cast<std::size_t>(nextSize));
    if ((e = in.read(headerPos, header.data(), header.size())).failed())
        return e;
    if (crc32(header.data(), header.size()) != nextCrc)
        return Error(ErrorKind::CrcMismatch, headerPos, "header CRC");
    // base is the absolute position used in error offsets. A decoded header has no place in the
    // file, so its errors report positions from 0.
    std::uint64_t base = headerPos;
    for (int nesting = 0;; ++nesting) {
        ByteReader r(header.data(), header.size(), base);
        std::uint8_t id = 0;
        if (!r.u8(id))
            return Error(ErrorKind::Truncated, base, "header");
        if (id == kHeader) {
            if ((e = s.parseHeader(r)).failed())
                return e;
            break;
        }
        if (id != kEncodedHeader || nesting == kMaxHeaderNesting)
            return Error(ErrorKind::Malformed, base, "header type");
        std::vector<std::uint8_t> decoded;
        if ((e = s.decodeHeader(r, decoded)).failed())
            return e;
        header.swap(decoded);
        base = 0;
    }
    s.opened = true;
    return {};
}

// open must have succeeded. If in-place extraction was attempted (used), its result is final;
// otherwise, and when the sink does not write in place or no writer thread is asked for, entries
// are decoded one by one.
Error Archive::State::extract(Sink &sink)
{
    State &s = *this;
    if (!s.opened)
        return Error(ErrorKind::Malformed, 0, "no archive open");
    if (s.options.writerThread && sink.writesInPlace()) {
        bool used = false;
        Error e = extractInPlace(sink, used);
        if (used)
            return e;
    }
    std::unique_ptr<detail::Delivery> out = detail::makeDelivery(sink, s.options.writerThread);
    if (!out)
        return Error(ErrorKind::OutOfMemory, 0, "out of memory");
    Error e = decodeInto(*out);
    // An error on the writer's side came first: report it.
    const Error written = out->finish();
    return written.failed() ? written : e;
}

// Archives whose folders are each one coder (Copy, LZMA, LZMA2) over one
// packed stream, perhaps under a filter, with at least two independent jobs
// in them, are decoded on several threads and written in place; `used` is
// false for any other.
Error Archive::State::extractInPlace(Sink &sink, bool &used)
{
    used = false;
    std::vector<detail::InPlaceFolder> folders;
    // Starts at 1 so the divisions below never divide by zero.
    std::uint64_t largestDictionary = 1;
    for (const Folder &f : streams.folders) {
        if (f.packed.size() != 1)
            return {};
        // The coder reading the packed stream: the only one, or the one under
        // the filter (each coder has one in and one out stream here).
        std::size_t main = 0;
        detail::InPlaceFolder folder;
        // Two coders joined by one bind: the filter is the folder's main output coder and the
        // other one feeds it. The bind must run from the packed coder's output into the filter,
        // and the single packed stream must enter the packed coder.
        if (f.coders.size() == 2 && f.binds.size() == 1) {
            const std::size_t top = f.mainOut;
            main = 1 - top;
            const Coder &filter = f.coders[top];
            if (f.binds[0].in != top || f.binds[0].out != main || f.packed[0] != main ||
                !filterKindOf(filter.method, folder.filter))
                return {};
            folder.filtered = true;
            // A delta filter's distance is its first property byte plus one, 1 when it has none.
            folder.deltaDistance = folder.filter == FilterKind::Delta && !filter.props.empty()
                                       ? filter.props[0] + 1u
                                       : 1u;
        } else if (f.coders.size() != 1 || !f.binds.empty()) {
            return {};
        }
        const Coder &c = f.coders[main];
        // Copy has no dictionary; 1 MiB is what it counts for in the thread budget.
        std::uint64_t dictionary = 1 << 20;
        if (c.method == kLzma) {
            folder.method = detail::PackedMethod::Lzma;
            dictionary = detail::lzmaDictionarySize(c.props);
        } else if (c.method == kLzma2) {
            folder.method = detail::PackedMethod::Lzma2;
            dictionary = detail::lzma2DictionarySize(c.props);
        } else if (c.method != kCopy) {
            return {};
        }
        folder.props = c.props;
        folder.packOffset = streams.packOffsets[f.firstPack];
        folder.packSize = streams.packSizes[f.firstPack];
        folder.unpackSize = f.unpackSize();
        folder.codedSize = f.unpackSizes[main];
        // Same rule as decodeInto: the folder CRC is checked here only when the folder holds more
        // than one file.
        folder.checkCrc = f.hasCrc && f.numSubstreams > 1;
        folder.crc = f.crc;
        // A dictionary counts no more than the folder's coded size. Example: 64 MiB dictionary,
        // 100 KiB coded data counts as 100 KiB.
        largestDictionary = std::max(
            largestDictionary, std::min(dictionary, std::max<std::uint64_t>(folder.codedSize, 1)));
        folders.push_back(std::move(folder));
    }
    // Threads are capped by how many of the largest dictionaries fit in maxDictionarySize, and by
    // 64. Example: 256 MiB allowed, largest 64 MiB gives at most 4.
    std::uint64_t threads = options.decoderThreads ? options.decoderThreads : processorCount();
    threads = std::min<std::uint64_t>({threads, options.maxDictionarySize / largestDictionary, 64});
    if (threads < 2)
        return {};
    // A filtered folder's blocks get the dictionaries the jobs leave over.
    const std::uint64_t spare = options.maxDictionarySize / largestDictionary - threads;
    for (auto &folder : folders)
        if (folder.filtered && folder.method == detail::PackedMethod::Lzma2)
            folder.codedThreads = static_cast<unsigned>(
                std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, spare)));
    // Each file's offset inside its folder's unpacked data, summed in archive order. Example:
    // folder files of 10 and 20 bytes start at 0 and 10. Directories and files without data keep a
    // default slot.
    std::vector<detail::InPlaceSlot> slots(entries.size());
    std::vector<std::uint64_t> folderPos(folders.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isDirectory || !records[i].hasStream)
            continue;
        slots[i].folder = records[i].folder;
        slots[i].offset = folderPos[records[i].folder];
        folderPos[records[i].folder] += entries[i].size;
    }
    detail::InPlaceExtraction extraction(*input, entries, slots, folders, sink);
    const std::size_t jobs = extraction.plan();
    // Fewer than two jobs gain nothing from threads; used stays false and the caller decodes
    // sequentially.
    if (jobs < 2)
        return {};
    used = true;
    return extraction.run(static_cast<unsigned>(std::min<std::uint64_t>(threads, jobs)));
}

Error Archive::State::decodeInto(detail::Delivery &out)
{
    State &s = *this;
    std::unique_ptr<Stream> stream;
    std::size_t streamFolder = SIZE_MAX;
    // Counts down per file; when it reaches 0 the current file is the folder's last, which is when
    // check.last is set.
    std::uint64_t folderFilesLeft = 0; // substreams of streamFolder not read yet
    Error e;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry &entry = s.entries[i];
        const FileRecord &record = s.records[i];
        if (entry.isDirectory) {
            if ((e = out.directory(entry)).failed())
                return e;
            continue;
        }
        detail::FolderCheck check;
        if (record.hasStream) {
            // Files of one folder follow each other in its stream. A new folder drops the old
            // stream and opens its own, marking this file as the folder's first.
            if (streamFolder != record.folder) {
                stream.reset();
                if ((e = s.folderStream(s.streams, s.streams.folders[record.folder], stream))
                        .failed())
                    return e;
                streamFolder = record.folder;
                folderFilesLeft = s.streams.folders[record.folder].numSubstreams;
                check.first = true;
            }
            const Folder &folder = s.streams.folders[record.folder];
            check.check = folder.hasCrc && folder.numSubstreams > 1;
            check.last = --folderFilesLeft == 0;
            check.crc = folder.crc;
        }
        if ((e = out.beginFile(entry, check)).failed())
            return e;
        // Files with no stream get a default check and no data, only beginFile and endFile.
        std::uint64_t left = record.hasStream ? entry.size : 0;
        while (left) {
            std::size_t room = 0;
            std::uint8_t *buffer = out.buffer(room);
            // Each round takes the delivery's buffer and fills all of it that this file still
            // needs before handing it on.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
            // Fill the room, so each write hands on as much as it can.
            std::size_t got = 0;
            while (got < want) {
                std::size_t count = 0;
                e = stream->read(buffer + got, want - got, count);
                if (e.failed())
                    return Error(e.kind, e.offset, e.context + " (in " + entry.path + ")");
                if (count == 0)
                    return Error(ErrorKind::Truncated, 0, "data ends early in " + entry.path);
                got += count;
            }
            if ((e = out.write(got)).failed())
                return e;
            left -= got;
        }
        if ((e = out.endFile(entry)).failed())
            return e;
    }
    return {};
}

} // namespace quillon::sevenzip
