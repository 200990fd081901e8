// LZMA2 streams of several blocks, decoded on several threads and read in
// stream order.
#include "decoder.h"

#include "lzma2chunks.h"
#include "threads.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

namespace quillon::sevenzip::detail {
namespace {

// LZMA2 blocks decoded side by side. A chunk that resets the dictionary
// (control 1, or 0xE0 and above) starts a block that depends on nothing
// before it, so a fresh decoder started there yields what the serial one
// would. The chunk headers are walked ahead of decoding to cut the stream
// into jobs of whole blocks; each job goes to a worker thread with a decoder
// of its own, and the output is handed on in stream order. Where the headers
// stop making sense the rest of the stream becomes one last job, decoded like
// any other, so a damaged stream fails with the error the serial decoder
// gives, after everything before the damage.
class ParallelLzma2Stream : public Stream
{
public:
    ParallelLzma2Stream(Input &input, std::uint64_t packOffset, std::uint64_t packSize,
                        std::uint8_t prop, std::uint64_t size, unsigned threads)
        : m_input(input), m_prop(prop), m_scanner(input, packOffset, packSize, size, kMinJob),
          m_threads(threads)
    {
    }
    ~ParallelLzma2Stream() override
    {
        {
            Lock lock(m_mutex);
            m_stop = true;
            m_changed.notifyAll();
        }
        for (auto &worker : m_workers)
            worker->join();
        for (auto *piece : m_freePieces)
            delete[] piece;
        for (auto &job : m_jobs)
            for (auto &piece : job->ready)
                delete[] piece.data;
        delete[] m_current.data;
    }

    // Cuts the first job; false when it is the whole stream.
    bool severalJobs()
    {
        Lock lock(m_mutex);
        scanLocked();
        return !m_scanner.done() || m_jobs.size() > 1;
    }

    // False when not even one worker could be started.
    bool startWorkers()
    {
        for (unsigned i = 0; i < m_threads; ++i) {
            auto worker = std::make_unique<Thread>();
            if (!worker->start(&ParallelLzma2Stream::work, this))
                break;
            m_workers.push_back(std::move(worker));
        }
        return !m_workers.empty();
    }

    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        while (m_currentPos == m_current.size) {
            Lock lock(m_mutex);
            if (m_current.data) {
                m_freePieces.push_back(m_current.data);
                m_current = {};
                m_currentPos = 0;
            }
            for (;;) {
                if (m_jobs.empty()) {
                    if (m_scanner.done())
                        return {};
                    scanLocked();
                    m_changed.notifyAll();
                    continue;
                }
                Job &job = *m_jobs.front();
                if (!job.ready.empty()) {
                    m_current = job.ready.front();
                    job.ready.pop_front();
                    m_changed.notifyAll();
                    break;
                }
                if (job.done) {
                    if (job.error.failed())
                        return job.error;
                    m_jobs.pop_front();
                    scanLocked();
                    m_changed.notifyAll();
                    continue;
                }
                m_changed.wait(lock);
            }
        }
        got = std::min(want, m_current.size - m_currentPos);
        std::memcpy(buffer, m_current.data + m_currentPos, got);
        m_currentPos += got;
        return {};
    }

private:
    // Output is handed on in pieces; each job may run this far ahead of the
    // reader, on top of its dictionary.
    static constexpr std::size_t kPieceSize = 1 << 20;
    static constexpr std::size_t kPiecesAhead = 7; // and one being filled
    // Consecutive blocks are joined into jobs of at least this much output.
    static constexpr std::uint64_t kMinJob = kMinLzma2Run;

    struct Piece
    {
        std::uint8_t *data = nullptr;
        std::size_t size = 0;
    };
    struct Job
    {
        std::uint64_t packOffset = 0;
        std::uint64_t packSize = 0;
        std::uint64_t unpackSize = 0;
        bool taken = false;
        bool done = false;
        Error error;
        std::deque<Piece> ready;
    };

    // Cuts jobs while fewer than one per worker wait to be read.
    void scanLocked()
    {
        while (!m_scanner.done() && m_jobs.size() < m_threads)
            m_jobs.push_back(cutJob());
    }

    std::unique_ptr<Job> cutJob()
    {
        const Lzma2Run run = m_scanner.next();
        auto job = std::make_unique<Job>();
        job->packOffset = run.packOffset;
        job->packSize = run.packSize;
        job->unpackSize = run.unpackSize;
        return job;
    }

    static void work(void *self) { static_cast<ParallelLzma2Stream *>(self)->workLoop(); }

    void workLoop()
    {
        Lock lock(m_mutex);
        for (;;) {
            Job *job = nullptr;
            while (!m_stop) {
                for (auto &j : m_jobs)
                    if (!j->taken) {
                        job = j.get();
                        break;
                    }
                if (job)
                    break;
                m_changed.wait(lock);
            }
            if (m_stop)
                return;
            job->taken = true;
            m_mutex.unlock();
            Error error = decodeJob(*job);
            m_mutex.lock();
            job->done = true;
            job->error = error;
            m_changed.notifyAll();
        }
    }

    // Runs on a worker thread; takes the lock only to hand pieces over.
    Error decodeJob(Job &job)
    {
        Error error;
        auto stream = makeLzma2Stream(makePackStream(m_input, job.packOffset, job.packSize),
                                      {m_prop}, job.unpackSize, job.packOffset, error);
        if (!stream)
            return error.failed() ? error : Error(ErrorKind::OutOfMemory, 0, "out of memory");
        std::uint64_t left = job.unpackSize;
        while (left) {
            Piece piece;
            {
                Lock lock(m_mutex);
                while (job.ready.size() >= kPiecesAhead && !m_stop)
                    m_changed.wait(lock);
                if (m_stop)
                    return {};
                if (!m_freePieces.empty()) {
                    piece.data = m_freePieces.back();
                    m_freePieces.pop_back();
                }
            }
            if (!piece.data)
                piece.data = new (std::nothrow) std::uint8_t[kPieceSize];
            if (!piece.data)
                return Error(ErrorKind::OutOfMemory, job.packOffset, "out of memory");
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
            while (piece.size < want) {
                std::size_t got = 0;
                error = stream->read(piece.data + piece.size, want - piece.size, got);
                if (error.ok() && got == 0)
                    error = Error(ErrorKind::Truncated, job.packOffset, "LZMA2 data ends early");
                if (error.failed())
                    break;
                piece.size += got;
            }
            left -= piece.size;
            Lock lock(m_mutex);
            if (piece.size)
                job.ready.push_back(piece);
            else
                m_freePieces.push_back(piece.data);
            m_changed.notifyAll();
            if (error.failed())
                return error;
        }
        return {};
    }

    Input &m_input;
    const std::uint8_t m_prop;
    Lzma2Scanner m_scanner; // under m_mutex
    const unsigned m_threads;

    Mutex m_mutex;
    Condition m_changed;
    bool m_stop = false;
    std::deque<std::unique_ptr<Job>> m_jobs; // in stream order, not yet read to the end
    std::vector<std::uint8_t *> m_freePieces;
    std::vector<std::unique_ptr<Thread>> m_workers;
    // The reader's piece (reader thread only).
    Piece m_current;
    std::size_t m_currentPos = 0;
};

} // namespace

std::unique_ptr<Stream> makePackedLzma2Stream(Input &input, std::uint64_t packOffset,
                                              std::uint64_t packSize,
                                              const std::vector<std::uint8_t> &props,
                                              std::uint64_t size, unsigned threads, Error &error)
{
    if (threads > 1 && props.size() == 1 && props[0] <= 40 && packOffset <= input.size() &&
        packSize <= input.size() - packOffset) {
        auto parallel = std::make_unique<ParallelLzma2Stream>(input, packOffset, packSize, props[0],
                                                              size, threads);
        if (parallel->severalJobs() && parallel->startWorkers()) {
            error = {};
            return parallel;
        }
    }
    return makeLzma2Stream(makePackStream(input, packOffset, packSize), props, size, packOffset,
                           error);
}

} // namespace quillon::sevenzip::detail
