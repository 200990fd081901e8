// The plain streams: packed bytes, size checks, stored data handed out in
// place, the read-ahead thread and the branch and delta filters.
#include "decoder.h"

#include "threads.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon::sevenzip::detail {
namespace {

// Reads a range of the input directly: at most `size` bytes in all, then 0 bytes with no error. A
// failed read reports Io and hands out nothing.
class PackStream : public Stream
{
public:
    PackStream(Input &input, std::uint64_t offset, std::uint64_t size)
        : m_input(input), m_offset(offset), m_left(size)
    {
    }
    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_left));
        if (got == 0)
            return {};
        if (!m_input.readAt(m_offset, buffer, got)) {
            got = 0;
            return Error(ErrorKind::Io, m_offset, "cannot read packed data");
        }
        m_offset += got;
        m_left -= got;
        return {};
    }

private:
    Input &m_input;
    std::uint64_t m_offset;
    std::uint64_t m_left;
};

// Checks that a source yields exactly `size` bytes.
class SizedStream : public Stream
{
public:
    SizedStream(std::unique_ptr<Stream> source, std::uint64_t size)
        : m_source(std::move(source)), m_left(size)
    {
    }
    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        // Once the expected size is reached, reads return 0 with no error and the source is not
        // read again, so bytes beyond the size are never asked for.
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_left));
        if (want == 0)
            return {};
        Error error = m_source->read(buffer, want, got);
        if (error.failed())
            return error;
        // A source ending before its size is reached is Truncated; the offset is unknown here,
        // hence 0.
        if (got == 0)
            return Error(ErrorKind::Truncated, 0, "stream ends early");
        m_left -= got;
        return {};
    }

private:
    std::unique_ptr<Stream> m_source;
    std::uint64_t m_left;
};

// Stored bytes, read in large pieces and handed out in place.
class CopyView : public ViewStream
{
public:
    // The buffer is allocated without throwing; makeCopyView checks valid() and gives back null
    // instead.
    CopyView(std::unique_ptr<Stream> source, std::uint64_t size)
        : m_source(std::move(source), size), m_buffer(new (std::nothrow) std::uint8_t[kSize])
    {
    }
    bool valid() const { return m_buffer != nullptr; }
    // data points into this object's single buffer, so it stays valid only until the next call. At
    // the end, size is 0.
    Error next(const std::uint8_t *&data, std::size_t &size) override
    {
        data = m_buffer.get();
        return m_source.read(m_buffer.get(), kSize, size);
    }

private:
    static constexpr std::size_t kSize = 1 << 20;
    SizedStream m_source;
    std::unique_ptr<std::uint8_t[]> m_buffer;
};

// Reads its source on a thread of its own, a few pieces ahead of the reader:
// the LZMA decoder under a branch filter runs beside the filter. What the
// source yields, an error included, reaches the reader in order.
class ReadAheadStream : public Stream
{
public:
    explicit ReadAheadStream(std::unique_ptr<Stream> source) : m_source(std::move(source)) {}
    // The source back, when start() failed.
    std::unique_ptr<Stream> release() { return std::move(m_source); }
    // Stop is set under the lock and the filler woken, so a filler waiting for a piece to be read
    // returns before the join.
    ~ReadAheadStream() override
    {
        {
            Lock lock(m_mutex);
            m_stop = true;
            m_changed.notifyAll();
        }
        m_thread.join();
    }

    // All four pieces are allocated before the thread starts. On false, makeReadAheadStream takes
    // the source back and reading goes on without read-ahead.
    bool start()
    {
        for (auto &piece : m_pieces) {
            piece.data.reset(new (std::nothrow) std::uint8_t[kPieceSize]);
            if (!piece.data)
                return false;
        }
        return m_thread.start(&ReadAheadStream::run, this);
    }

    // The lock is taken only when a piece is begun or finished. In between, the piece stays full,
    // and the filler writes only pieces that are not full.
    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        Piece &piece = m_pieces[m_readIndex];
        if (m_readPos == 0) {
            Lock lock(m_mutex);
            while (!piece.full && !m_ended)
                m_changed.wait(lock);
            // The filler ended without filling this piece: m_error is empty at a normal end,
            // giving 0 bytes, or it is the source's error.
            if (!piece.full)
                return m_error; // the end, or the source's error
        }
        // A read never crosses pieces. Example: asking for 1 MiB yields at most 256 KiB.
        got = std::min(want, piece.size - m_readPos);
        std::memcpy(buffer, piece.data.get() + m_readPos, got);
        m_readPos += got;
        if (m_readPos == piece.size) {
            m_readPos = 0;
            m_readIndex = (m_readIndex + 1) % kPieces;
            Lock lock(m_mutex);
            // Marking the piece as read lets the filler reuse it.
            piece.full = false;
            m_changed.notifyAll();
        }
        return {};
    }

private:
    static constexpr std::size_t kPieces = 4;
    static constexpr std::size_t kPieceSize = 256 << 10;

    struct Piece
    {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
        bool full = false; // written, not yet read to its end
    };

    static void run(void *self) { static_cast<ReadAheadStream *>(self)->fill(); }

    // Fills the pieces in the same ring order as the reader takes them, waiting while the next one
    // has not been read yet.
    void fill()
    {
        for (std::size_t index = 0;; index = (index + 1) % kPieces) {
            Piece &piece = m_pieces[index];
            {
                Lock lock(m_mutex);
                while (piece.full && !m_stop)
                    m_changed.wait(lock);
                if (m_stop)
                    return;
            }
            std::size_t size = 0;
            Error error;
            // A piece is filled completely unless the source ends or fails.
            while (size < kPieceSize) {
                std::size_t got = 0;
                error = m_source->read(piece.data.get() + size, kPieceSize - size, got);
                if (error.failed() || got == 0)
                    break;
                size += got;
            }
            Lock lock(m_mutex);
            piece.size = size;
            // An empty last piece is not marked full, so the reader goes straight to the end or
            // the error.
            piece.full = size > 0;
            // A short piece is the last. Its data reaches the reader first; the recorded error
            // comes on the following read. Example: source fails after 100 KiB, so the reader gets
            // 100 KiB, then the error.
            if (size < kPieceSize) {
                m_error = error;
                m_ended = true;
            }
            m_changed.notifyAll();
            if (m_ended)
                return;
        }
    }

    // After start() only the filling thread reads from the source.
    std::unique_ptr<Stream> m_source; // the filling thread's
    Piece m_pieces[kPieces];
    std::size_t m_readIndex = 0; // reader only
    std::size_t m_readPos = 0;
    Thread m_thread;
    Mutex m_mutex;
    Condition m_changed;
    bool m_stop = false;
    bool m_ended = false; // no piece after the full ones
    Error m_error;
};

constexpr std::size_t kFilterBufferSize = 1 << 16;

// Keeps up to 64 KiB of source data. decode returns how many bytes at the front are final, and the
// rest stays for the next round with more input.
class FilterStream : public Stream
{
public:
    FilterStream(std::unique_ptr<Stream> source, std::unique_ptr<Filter> filter)
        : m_source(std::move(source)), m_filter(std::move(filter))
    {
    }
    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        while (m_readyBegin == m_readyEnd) {
            // Returns 0 bytes only when the source has ended and every buffered byte was handed
            // out.
            if (m_sourceEnd && m_readyEnd == m_filled)
                return {};
            // The bytes the filter could not finish move to the front before the buffer is
            // refilled.
            std::memmove(m_buffer, m_buffer + m_readyEnd, m_filled - m_readyEnd);
            m_filled -= m_readyEnd;
            m_readyBegin = m_readyEnd = 0;
            while (!m_sourceEnd && m_filled < kFilterBufferSize) {
                std::size_t count = 0;
                Error error =
                    m_source->read(m_buffer + m_filled, kFilterBufferSize - m_filled, count);
                if (error.failed())
                    return error;
                if (count == 0)
                    m_sourceEnd = true;
                m_filled += count;
            }
            m_readyEnd = m_filter->decode(m_buffer, m_filled);
            if (m_sourceEnd)
                m_readyEnd = m_filled; // the undecodable tail passes unchanged
        }
        // Hands out what is ready, at most `want`, from the decoded front of the buffer.
        got = std::min(want, m_readyEnd - m_readyBegin);
        std::memcpy(buffer, m_buffer + m_readyBegin, got);
        m_readyBegin += got;
        return {};
    }

private:
    std::unique_ptr<Stream> m_source;
    std::unique_ptr<Filter> m_filter;
    std::uint8_t m_buffer[kFilterBufferSize];
    std::size_t m_readyBegin = 0;
    std::size_t m_readyEnd = 0;
    std::size_t m_filled = 0;
    bool m_sourceEnd = false;
};

} // namespace

std::unique_ptr<Stream> makePackStream(Input &input, std::uint64_t offset, std::uint64_t size)
{
    return std::make_unique<PackStream>(input, offset, size);
}

// Stored data needs no decoding, only the check that the source yields exactly `size` bytes.
std::unique_ptr<Stream> makeCopyStream(std::unique_ptr<Stream> source, std::uint64_t size)
{
    return std::make_unique<SizedStream>(std::move(source), size);
}

std::unique_ptr<ViewStream> makeCopyView(std::unique_ptr<Stream> source, std::uint64_t size)
{
    auto stream = std::make_unique<CopyView>(std::move(source), size);
    if (!stream->valid())
        return nullptr;
    return stream;
}

std::unique_ptr<Stream> makeReadAheadStream(std::unique_ptr<Stream> source)
{
    auto ahead = std::make_unique<ReadAheadStream>(std::move(source));
    if (!ahead->start())
        return ahead->release();
    return ahead;
}

std::unique_ptr<Stream> makeFilterStream(std::unique_ptr<Stream> source,
                                         std::unique_ptr<Filter> filter, std::uint64_t size)
{
    // The filter's output is size-checked, since the filter passes on whatever its source yields.
    return std::make_unique<SizedStream>(
        std::make_unique<FilterStream>(std::move(source), std::move(filter)), size);
}

// Builds coder, read-ahead thread, optional filter and CopyView, in that order. codedSize is the
// coder's output, and size is what comes out of the filter.
std::unique_ptr<ViewStream> makeReadAheadView(Input &input, PackedMethod method,
                                              const std::vector<std::uint8_t> &props,
                                              std::uint64_t packOffset, std::uint64_t packSize,
                                              std::uint64_t codedSize,
                                              std::unique_ptr<Filter> filter, std::uint64_t size,
                                              unsigned threads, Error &error)
{
    error = {};
    std::unique_ptr<Stream> coded;
    switch (method) {
    case PackedMethod::Copy:
        coded = makeCopyStream(makePackStream(input, packOffset, packSize), codedSize);
        break;
    case PackedMethod::Lzma:
        coded = makeLzmaStream(makePackStream(input, packOffset, packSize), props, codedSize,
                               packOffset, error);
        break;
    case PackedMethod::Lzma2:
        coded =
            makePackedLzma2Stream(input, packOffset, packSize, props, codedSize, threads, error);
        break;
    }
    // An error set by the coder's maker takes precedence; a null stream without one is reported as
    // out of memory.
    if (error.failed())
        return nullptr;
    if (!coded) {
        error = Error(ErrorKind::OutOfMemory, packOffset, "out of memory");
        return nullptr;
    }
    // When the thread cannot start, the coded stream comes back unchanged and is used directly.
    coded = makeReadAheadStream(std::move(coded));
    if (filter)
        coded = makeFilterStream(std::move(coded), std::move(filter), size);
    auto view = makeCopyView(std::move(coded), size);
    if (!view)
        error = Error(ErrorKind::OutOfMemory, packOffset, "out of memory");
    return view;
}

} // namespace quillon::sevenzip::detail
