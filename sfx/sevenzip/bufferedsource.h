// Internal: the input side of the decoders, a buffered reader over a
// stream that keeps unread bytes when it refills.
#pragma once

#include "decoder.h"

#include <cstring>
#include <memory>
#include <new>

namespace quillon::sevenzip::detail {

class BufferedSource
{
public:
    explicit BufferedSource(std::unique_ptr<Stream> source)
        : m_source(std::move(source)), m_buffer(new (std::nothrow) std::uint8_t[kInputBufferSize])
    {
    }
    static constexpr std::size_t kInputBufferSize = 1 << 16;

    bool valid() const { return m_buffer != nullptr; }
    const std::uint8_t *data() const { return m_buffer.get() + m_pos; }
    std::size_t available() const { return m_size - m_pos; }
    void consume(std::size_t count) { m_pos += count; }
    bool atEnd() const { return m_end && m_pos == m_size; }
    std::uint64_t consumedTotal() const { return m_total - (m_size - m_pos); }
    // Keeps the unread bytes and appends more; `more` is false at the end.
    Error refill(bool &more)
    {
        more = false;
        if (m_end)
            return {};
        if (m_pos > 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_pos, m_size - m_pos);
            m_size -= m_pos;
            m_pos = 0;
        }
        if (m_size == kInputBufferSize) {
            more = true;
            return {};
        }
        std::size_t got = 0;
        Error error = m_source->read(m_buffer.get() + m_size, kInputBufferSize - m_size, got);
        if (error.failed())
            return error;
        if (got == 0)
            m_end = true;
        m_size += got;
        m_total += got;
        more = got > 0;
        return {};
    }

    // Byte-at-a-time use: false at the end of the stream (`error` unset)
    // or on an error.
    bool fill(Error &error)
    {
        if (available() > 0)
            return true;
        bool more = false;
        error = refill(more);
        return error.ok() && available() > 0;
    }
    bool get(std::uint8_t &out, Error &error)
    {
        if (!fill(error))
            return false;
        out = m_buffer[m_pos++];
        return true;
    }

private:
    std::unique_ptr<Stream> m_source;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_size = 0;
    std::uint64_t m_total = 0;
    bool m_end = false;
};

} // namespace quillon::sevenzip::detail
