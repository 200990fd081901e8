#include "inplace.h"

#include "crc32.h"
#include "delivery.h"
#include "lzma2chunks.h"
#include "threads.h"

#include <algorithm>
#include <atomic>

namespace quillon::sevenzip::detail {
namespace {

constexpr std::size_t kNone = SIZE_MAX;
// Whole LZMA folders at least this long are decoded on a thread of their own.
constexpr std::uint64_t kReadAheadJob = 4 << 20;

// A stretch of a file one job wrote, with its CRC.
struct Piece
{
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

struct FileState
{
    std::size_t entry = 0;
    std::size_t folder = 0;
    std::uint64_t start = 0; // in the folder's stream
    std::uint64_t size = 0;
    bool lastInFolder = false;
    // Under the lock.
    Sink::Placed *placed = nullptr;
    std::uint64_t written = 0;
    std::vector<Piece> pieces;
    bool complete = false; // written, CRC matched, closed
    std::uint32_t crc = 0;
};

struct Job
{
    std::size_t folder = 0;
    Lzma2Run run;          // the part of the folder's packed and unpacked stream
    std::size_t firstFile; // in the folder's file list
    std::size_t firstEntry;
};

} // namespace

struct InPlaceExtraction::State
{
    State(Input &in, const std::vector<Entry> &e, const std::vector<InPlaceSlot> &s,
          const std::vector<InPlaceFolder> &f, Sink &k)
        : input(in), entries(e), slots(s), folders(f), sink(k)
    {
    }

    Input &input;
    const std::vector<Entry> &entries;
    const std::vector<InPlaceSlot> &slots;
    const std::vector<InPlaceFolder> &folders;
    Sink &sink;

    std::vector<FileState> files;
    std::vector<std::size_t> fileOf;                   // per entry; kNone: nothing to write
    std::vector<std::vector<std::size_t>> folderFiles; // per folder, in stream order
    std::vector<Job> jobs;
    std::atomic<std::size_t> nextJob{0};

    Mutex mutex;
    std::size_t front = 0; // entries before it are finished
    // The first entry in archive order that failed; nothing after it is
    // finished, and no job starting after it is decoded.
    std::atomic<std::size_t> failAt{kNone};
    Error error;

    void cutJobs(std::size_t folder);
    static void work(void *self) { static_cast<State *>(self)->workLoop(); }
    void workLoop();
    void runJob(const Job &job);
    bool created(FileState &file);
    void addPiece(std::size_t file, const Piece &piece);
    void completeLocked(FileState &file);
    void advanceLocked();
    bool folderCrcMatches(std::size_t folder) const;
    void fail(std::size_t entry, const Error &e);
    void failLocked(std::size_t entry, const Error &e);
};

InPlaceExtraction::InPlaceExtraction(Input &input, const std::vector<Entry> &entries,
                                     const std::vector<InPlaceSlot> &slots,
                                     const std::vector<InPlaceFolder> &folders, Sink &sink)
    : m_state(std::make_unique<State>(input, entries, slots, folders, sink))
{
}

InPlaceExtraction::~InPlaceExtraction() = default;

std::size_t InPlaceExtraction::plan()
{
    State &s = *m_state;
    s.fileOf.assign(s.entries.size(), kNone);
    s.folderFiles.assign(s.folders.size(), {});
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry &entry = s.entries[i];
        const InPlaceSlot &slot = s.slots[i];
        if (entry.isDirectory || slot.folder == InPlaceSlot::kNoFolder || entry.size == 0)
            continue;
        FileState file;
        file.entry = i;
        file.folder = slot.folder;
        file.start = slot.offset;
        file.size = entry.size;
        s.fileOf[i] = s.files.size();
        s.folderFiles[slot.folder].push_back(s.files.size());
        s.files.push_back(std::move(file));
    }
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (s.folderFiles[f].empty())
            continue;
        s.files[s.folderFiles[f].back()].lastInFolder = true;
        s.cutJobs(f);
    }
    // A filtered folder is one job that cannot be cut, mostly the longest:
    // started first, it runs beside the blocks instead of after them.
    std::stable_partition(s.jobs.begin(), s.jobs.end(),
                          [&](const Job &job) { return s.folders[job.folder].filtered; });
    return s.jobs.size();
}

// A folder is one job; an LZMA2 folder without a filter one job for each run
// of blocks.
void InPlaceExtraction::State::cutJobs(std::size_t f)
{
    const InPlaceFolder &folder = folders[f];
    std::vector<Lzma2Run> runs;
    if (folder.method == PackedMethod::Lzma2 && !folder.filtered) {
        Lzma2Scanner scanner(input, folder.packOffset, folder.packSize, folder.unpackSize,
                             kMinLzma2Run);
        while (!scanner.done())
            runs.push_back(scanner.next());
    } else {
        runs.push_back({folder.packOffset, folder.packSize, 0, folder.unpackSize});
    }
    const std::vector<std::size_t> &list = folderFiles[f];
    for (const Lzma2Run &run : runs) {
        // The first file that ends after the run starts.
        const auto first = std::partition_point(list.begin(), list.end(), [&](std::size_t i) {
            return files[i].start + files[i].size <= run.unpackOffset;
        });
        if (first == list.end())
            break;
        Job job;
        job.folder = f;
        job.run = run;
        job.firstFile = static_cast<std::size_t>(first - list.begin());
        job.firstEntry = files[*first].entry;
        jobs.push_back(job);
    }
}

Error InPlaceExtraction::run(unsigned threads)
{
    State &s = *m_state;
    {
        Lock lock(s.mutex);
        s.advanceLocked(); // folders and empty files that come first
    }
    std::vector<std::unique_ptr<Thread>> workers;
    for (unsigned i = 1; i < threads; ++i) {
        auto worker = std::make_unique<Thread>();
        if (!worker->start(&State::work, &s))
            break;
        workers.push_back(std::move(worker));
    }
    s.workLoop();
    for (auto &worker : workers)
        worker->join();

    Lock lock(s.mutex);
    s.advanceLocked();
    if (s.failAt == kNone && s.front < s.entries.size())
        s.failLocked(s.front, Error(ErrorKind::Truncated, 0,
                                    "data ends early in " + s.entries[s.front].path));
    if (s.failAt != kNone) {
        for (auto &file : s.files) {
            if (file.placed)
                s.sink.dropInPlace(file.placed);
            file.placed = nullptr;
        }
    }
    return s.error;
}

void InPlaceExtraction::State::workLoop()
{
    for (;;) {
        const std::size_t j = nextJob.fetch_add(1);
        if (j >= jobs.size())
            return;
        // Nothing after a failure is finished: such a job need not run.
        if (jobs[j].firstEntry > failAt.load())
            continue;
        runJob(jobs[j]);
    }
}

// Decodes one job, writing each file's part of it where it belongs; a file's
// consecutive bytes make one piece.
void InPlaceExtraction::State::runJob(const Job &job)
{
    const InPlaceFolder &folder = folders[job.folder];
    const std::vector<std::size_t> &list = folderFiles[job.folder];
    std::size_t k = job.firstFile;
    Error e;
    // A filtered folder, or a whole LZMA folder large enough to be worth a
    // thread, is decoded a little ahead of the filter, the CRC and the writes.
    const bool ahead = folder.filtered ||
                       (folder.method == PackedMethod::Lzma && job.run.unpackSize >= kReadAheadJob);
    auto stream =
        ahead ? makeReadAheadView(input, folder.method, folder.props, job.run.packOffset,
                                  job.run.packSize, folder.codedSize,
                                  folder.filtered ? makeFilter(folder.filter, folder.deltaDistance)
                                                  : nullptr,
                                  job.run.unpackSize, folder.codedThreads, e)
              : makeViewStream(input, folder.method, folder.props, job.run.packOffset,
                               job.run.packSize, job.run.unpackSize, e);
    if (!stream) {
        fail(files[list[k]].entry,
             e.failed() ? e : Error(ErrorKind::OutOfMemory, 0, "out of memory"));
        return;
    }
    std::uint64_t pos = job.run.unpackOffset;
    const std::uint64_t end = pos + job.run.unpackSize;
    Piece piece;
    std::size_t pieceFile = kNone;
    while (pos < end && k < list.size()) {
        const FileState &current = files[list[k]];
        if (failAt.load(std::memory_order_relaxed) < current.entry)
            return; // an earlier entry failed: nothing from here on is finished
        const std::uint8_t *data = nullptr;
        std::size_t size = 0;
        e = stream->next(data, size);
        const std::string &path = entries[current.entry].path;
        if (e.failed())
            return fail(current.entry, Error(e.kind, e.offset, e.context + " (in " + path + ")"));
        if (size == 0)
            return fail(current.entry,
                        Error(ErrorKind::Truncated, 0, "data ends early in " + path));
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - pos));
        while (size && k < list.size()) {
            FileState &file = files[list[k]];
            const std::uint64_t fileEnd = file.start + file.size;
            if (pos >= fileEnd) {
                addPiece(pieceFile, piece);
                pieceFile = kNone;
                ++k;
                continue;
            }
            if (pieceFile != list[k]) {
                if (!created(file))
                    return;
                pieceFile = list[k];
                piece = {pos - file.start, 0, 0};
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, fileEnd - pos));
            piece.crc = crc32Update(piece.crc, data, n);
            piece.size += n;
            if (!sink.writeInPlace(*file.placed, pos - file.start, data, n))
                return fail(file.entry, writeError(entries[file.entry]));
            data += n;
            size -= n;
            pos += n;
        }
    }
    addPiece(pieceFile, piece);
}

// Creates the file on its first piece, whichever job writes that.
bool InPlaceExtraction::State::created(FileState &file)
{
    Lock lock(mutex);
    if (file.placed)
        return true;
    if (failAt < file.entry)
        return false;
    file.placed = sink.createInPlace(entries[file.entry]);
    if (!file.placed)
        failLocked(file.entry, createError(entries[file.entry]));
    return file.placed != nullptr;
}

void InPlaceExtraction::State::addPiece(std::size_t index, const Piece &piece)
{
    if (index == kNone)
        return;
    Lock lock(mutex);
    FileState &file = files[index];
    file.pieces.push_back(piece);
    file.written += piece.size;
    if (file.written == file.size) {
        completeLocked(file);
        advanceLocked();
    }
}

// All of the file is written: its CRC from its pieces', then it is closed.
void InPlaceExtraction::State::completeLocked(FileState &file)
{
    std::sort(file.pieces.begin(), file.pieces.end(),
              [](const Piece &a, const Piece &b) { return a.offset < b.offset; });
    std::uint32_t crc = 0;
    for (const Piece &piece : file.pieces)
        crc = crc32Combine(crc, piece.crc, piece.size);
    file.pieces.clear();
    file.pieces.shrink_to_fit();
    file.crc = crc;
    const Entry &entry = entries[file.entry];
    if (entry.hasCrc && crc != entry.crc)
        return failLocked(file.entry, Error(ErrorKind::CrcMismatch, 0, "CRC of " + entry.path));
    if (!sink.closeInPlace(*file.placed, entry))
        return failLocked(file.entry, finishError(entry));
    file.complete = true;
}

bool InPlaceExtraction::State::folderCrcMatches(std::size_t folder) const
{
    std::uint32_t crc = 0;
    for (std::size_t i : folderFiles[folder])
        crc = crc32Combine(crc, files[i].crc, files[i].size);
    return crc == folders[folder].crc;
}

// Finishes the entries in archive order, as far as they are complete.
void InPlaceExtraction::State::advanceLocked()
{
    for (; front < entries.size() && front < failAt; ++front) {
        const Entry &entry = entries[front];
        if (entry.isDirectory) {
            if (!sink.directory(entry))
                return failLocked(front, createError(entry));
            continue;
        }
        if (fileOf[front] == kNone) {
            if (entry.hasCrc && entry.crc != 0)
                return failLocked(front, Error(ErrorKind::CrcMismatch, 0, "CRC of " + entry.path));
            if (!sink.beginFile(entry))
                return failLocked(front, createError(entry));
            if (!sink.endFile(entry))
                return failLocked(front, finishError(entry));
            continue;
        }
        FileState &file = files[fileOf[front]];
        if (!file.complete)
            return;
        if (file.lastInFolder && folders[file.folder].checkCrc && !folderCrcMatches(file.folder))
            return failLocked(
                front, Error(ErrorKind::CrcMismatch, 0, "CRC of the block holding " + entry.path));
        Sink::Placed *placed = file.placed;
        file.placed = nullptr;
        if (!sink.placeInPlace(placed, entry))
            return failLocked(front, finishError(entry));
    }
}

void InPlaceExtraction::State::fail(std::size_t entry, const Error &e)
{
    Lock lock(mutex);
    failLocked(entry, e);
}

// The failure first in archive order is the one reported.
void InPlaceExtraction::State::failLocked(std::size_t entry, const Error &e)
{
    if (entry < failAt) {
        failAt = entry;
        error = e;
    }
}

} // namespace quillon::sevenzip::detail
