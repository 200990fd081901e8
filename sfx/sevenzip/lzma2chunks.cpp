/*
 * Parses LZMA2 chunk headers and walks a packed stream by its headers alone, cutting it into runs
 * that each begin at a dictionary reset. Lzma2Scanner::next is called until done(); each call
 * resumes at the m_pos and m_unpackPos the previous call left, and tail ends the walk by giving
 * every remaining byte to the last run.
 */
#include "lzma2chunks.h"

#include <algorithm>

namespace quillon::sevenzip::detail {

ChunkHeader parseLzma2Chunk(const std::uint8_t *data, std::size_t size, Lzma2Chunk &chunk)
{
    if (size < 1)
        return ChunkHeader::NeedMore;
    const std::uint8_t control = data[0];
    chunk = {};
    if (control == 0)
        return ChunkHeader::End;
    if (control == 1 || control == 2) {
        if (size < 3)
            return ChunkHeader::NeedMore;
        chunk.headerSize = 3;
        // Both size bytes hold the size minus one: 0x00 0x00 means 1 byte, 0xFF 0xFF means 65536.
        chunk.unpackSize = ((static_cast<std::uint32_t>(data[1]) << 8) | data[2]) + 1u;
        chunk.resetDictionary = control == 1;
        return ChunkHeader::Chunk;
    }
    if (control < 0x80)
        return ChunkHeader::Bad;
    // Bits 5 and 6 choose what is reset. For 0xE0, mode 3 resets dictionary and state and adds a
    // props byte, so the header is six bytes.
    const unsigned mode = (control >> 5) & 3;
    chunk.headerSize = mode >= 2 ? 6 : 5;
    if (size < chunk.headerSize)
        return ChunkHeader::NeedMore;
    chunk.lzma = true;
    chunk.unpackSize = ((static_cast<std::uint32_t>(control & 0x1F) << 16) |
                        (static_cast<std::uint32_t>(data[1]) << 8) | data[2]) +
                       1u;
    chunk.packSize = ((static_cast<std::uint32_t>(data[3]) << 8) | data[4]) + 1u;
    chunk.resetDictionary = mode == 3;
    chunk.resetState = mode > 0;
    chunk.newProps = mode >= 2;
    if (chunk.newProps)
        chunk.props = data[5];
    return ChunkHeader::Chunk;
}

Lzma2Scanner::Lzma2Scanner(Input &input, std::uint64_t packOffset, std::uint64_t packSize,
                           std::uint64_t unpackSize, std::uint64_t minUnpack)
    : m_input(input), m_pos(packOffset), m_end(packOffset + packSize), m_unpackLeft(unpackSize),
      m_minUnpack(minUnpack)
{
    m_done = unpackSize == 0;
}

Lzma2Run Lzma2Scanner::next()
{
    Lzma2Run run;
    run.packOffset = m_pos;
    run.unpackOffset = m_unpackPos;
    while (m_unpackLeft) {
        std::uint8_t header[6] = {};
        const auto headerRead =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, m_end - m_pos));
        Lzma2Chunk chunk;
        if (headerRead == 0 || !m_input.readAt(m_pos, header, headerRead) ||
            parseLzma2Chunk(header, headerRead, chunk) != ChunkHeader::Chunk)
            return tail(run);
        // The resetting chunk is left unread, so the next call's run begins with it. With a 2 MiB
        // minimum and resets every 1.5 MiB, the first run takes two blocks, 3 MiB.
        if (chunk.resetDictionary && run.unpackSize >= m_minUnpack)
            break; // the next run starts here
        // A run must start at a reset, because its decoder has no earlier dictionary.
        if ((run.unpackSize == 0 && !chunk.resetDictionary) || chunk.unpackSize > m_unpackLeft ||
            chunk.extent() > m_end - m_pos)
            return tail(run);
        m_pos += chunk.extent();
        m_unpackPos += chunk.unpackSize;
        m_unpackLeft -= chunk.unpackSize;
        run.unpackSize += chunk.unpackSize;
    }
    run.packSize = m_pos - run.packOffset;
    m_done = m_unpackLeft == 0;
    return run;
}

Lzma2Run Lzma2Scanner::tail(Lzma2Run run)
{
    run.packSize = m_end - run.packOffset;
    run.unpackSize += m_unpackLeft;
    m_pos = m_end;
    m_unpackPos += m_unpackLeft;
    m_unpackLeft = 0;
    m_done = true;
    return run;
}

} // namespace quillon::sevenzip::detail
