// Internal: LZMA2 chunk headers, and the blocks they cut a stream into. A
// chunk that resets the dictionary (control 1, or 0xE0 and above) starts a
// block that depends on nothing before it.
#pragma once

#include "input.h"

#include <cstddef>
#include <cstdint>

namespace quillon::sevenzip::detail {

struct Lzma2Chunk
{
    std::size_t headerSize = 0;
    std::uint32_t unpackSize = 0;
    std::uint32_t packSize = 0; // LZMA chunks; an uncompressed chunk's data follows as it is
    bool lzma = false;
    bool resetDictionary = false;
    bool resetState = false; // LZMA chunks
    bool newProps = false;   // LZMA chunks: `props` follows the sizes
    std::uint8_t props = 0;
    // The header and the data after it, in the packed stream.
    std::uint64_t extent() const { return headerSize + (lzma ? packSize : unpackSize); }
};

enum class ChunkHeader
{
    Chunk,    // `chunk` holds it
    End,      // control byte 0
    NeedMore, // fewer bytes than the header takes
    Bad,      // no control byte LZMA2 defines
};

// Parses the chunk header at `data`, of which `size` bytes are at hand.
ChunkHeader parseLzma2Chunk(const std::uint8_t *data, std::size_t size, Lzma2Chunk &chunk);

// [packOffset, packOffset + packSize) of the input holds LZMA2 data that
// unpacks to [unpackOffset, unpackOffset + unpackSize) of the stream.
struct Lzma2Run
{
    std::uint64_t packOffset = 0;
    std::uint64_t packSize = 0;
    std::uint64_t unpackOffset = 0;
    std::uint64_t unpackSize = 0;
};

// Blocks are joined into runs of at least this much output, so that a run
// is worth a thread.
constexpr std::uint64_t kMinLzma2Run = 2 << 20;

// Cuts an LZMA2 stream into runs of whole blocks, each of at least
// `minUnpack` bytes unless the stream ends, by reading chunk headers only.
// Where the headers stop making sense the rest of the stream becomes the
// last run, so decoding it fails as decoding the whole stream would, after
// everything before the damage.
class Lzma2Scanner
{
public:
    Lzma2Scanner(Input &input, std::uint64_t packOffset, std::uint64_t packSize,
                 std::uint64_t unpackSize, std::uint64_t minUnpack);
    bool done() const { return m_done; }
    Lzma2Run next();

private:
    Lzma2Run tail(Lzma2Run run);

    Input &m_input;
    std::uint64_t m_pos;
    const std::uint64_t m_end;
    std::uint64_t m_unpackPos = 0;
    std::uint64_t m_unpackLeft;
    const std::uint64_t m_minUnpack;
    bool m_done = false;
};

} // namespace quillon::sevenzip::detail
