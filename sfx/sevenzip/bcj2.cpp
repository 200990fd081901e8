// BCJ2: x86 calls and jumps rebuilt from four streams, the main one, the
// call and jump targets and the range coder's.
#include "decoder.h"

#include "bufferedsource.h"

#include <algorithm>

namespace quillon::sevenzip::detail {
namespace {

// Rebuilds x86 code by copying plain bytes from the main stream and, after each E8, E9 or 0F 8x
// opcode, decoding one range-coded bit that says whether a 32-bit absolute target follows in the
// call stream (after E8) or the jump stream (the others).
class Bcj2Stream : public Stream
{
public:
    Bcj2Stream(std::unique_ptr<Stream> main, std::unique_ptr<Stream> call,
               std::unique_ptr<Stream> jump, std::unique_ptr<Stream> rc, std::uint64_t size,
               std::uint64_t offset)
        : m_main(std::move(main)), m_call(std::move(call)), m_jump(std::move(jump)),
          m_rc(std::move(rc)), m_size(size), m_offset(offset)
    {
        // Every probability starts at one half of the 11-bit scale.
        for (auto &p : m_probs)
            p = kBitModelTotal >> 1;
    }

    // False when any of the four sources failed to allocate its buffer.
    bool valid() const
    {
        return m_main.valid() && m_call.valid() && m_jump.valid() && m_rc.valid();
    }

    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        Error error;
        if (!m_started) {
            m_started = true;
            // The range coder starts with five bytes; shifting a 32-bit code five times leaves
            // only the last four in m_code.
            for (int i = 0; i < 5; ++i) {
                std::uint8_t b = 0;
                if (!m_rc.get(b, error))
                    return fail(error, "BCJ2 range coder stream");
                m_code = (m_code << 8) | b;
            }
        }
        // Never produces past the folder's output size, so read returns got 0 once m_pos reaches
        // m_size.
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_size - m_pos));
        while (got < want) {
            // A rebuilt operand is handed out lowest byte first: with m_pendingCount 4 the index
            // is 0.
            if (m_pendingCount) {
                buffer[got++] = m_pending[4 - m_pendingCount--];
                ++m_pos;
                continue;
            }
            if (!m_main.fill(error))
                return fail(error, "BCJ2 main stream");
            // Copy plain bytes up to and including the next jump opcode.
            const std::uint8_t *src = m_main.data();
            const std::size_t limit = std::min(m_main.available(), want - got);
            std::size_t i = 0;
            std::uint8_t prev = m_prevByte;
            bool jump = false;
            while (i < limit) {
                const std::uint8_t b = src[i];
                buffer[got + i] = b;
                ++i;
                // (b & 0xFE) == 0xE8 catches E8 and E9; a conditional jump is 0F followed by 80 to
                // 8F, so `prev` must carry across calls through m_prevByte.
                if ((b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80)) {
                    jump = true;
                    break;
                }
                prev = b;
            }
            m_main.consume(i);
            got += i;
            m_pos += i;
            if (!jump) {
                m_prevByte = prev;
                continue;
            }
            const std::uint8_t b = buffer[got - 1];
            // An opcode that is the output's last byte has no coded bit and no operand.
            if (m_pos == m_size) {
                m_prevByte = b;
                break;
            }
            // E8 has 256 probabilities chosen by the byte before it, E9 one and the conditional
            // jumps one, which is why m_probs has 258 entries.
            std::uint16_t &prob =
                b == 0xE8 ? m_probs[prev] : (b == 0xE9 ? m_probs[256] : m_probs[257]);
            // Binary range decoding with 11-bit probabilities: a code below the bound means the
            // operand was left as is, and each outcome moves its probability 1/32 of the way
            // toward itself.
            const std::uint32_t bound = (m_range >> kNumBitModelTotalBits) * prob;
            bool taken;
            if (m_code < bound) {
                m_range = bound;
                prob = static_cast<std::uint16_t>(prob + ((kBitModelTotal - prob) >> kNumMoveBits));
                taken = false;
            } else {
                m_range -= bound;
                m_code -= bound;
                prob = static_cast<std::uint16_t>(prob - (prob >> kNumMoveBits));
                taken = true;
            }
            // Keeps the range at 2^24 or more by shifting in one byte of the range coder stream.
            if (m_range < (1u << 24)) {
                std::uint8_t next = 0;
                if (!m_rc.get(next, error))
                    return fail(error, "BCJ2 range coder stream");
                m_range <<= 8;
                m_code = (m_code << 8) | next;
            }
            if (!taken) {
                m_prevByte = b;
                continue;
            }
            // The stored target is read big-endian, four bytes from the stream the opcode selects.
            BufferedSource &source = b == 0xE8 ? m_call : m_jump;
            std::uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                std::uint8_t v = 0;
                if (!source.get(v, error))
                    return fail(error, b == 0xE8 ? "BCJ2 call stream" : "BCJ2 jump stream");
                value = (value << 8) | v;
            }
            // The stored value is absolute; subtracting the position just past the 4-byte operand
            // makes it relative, e.g. value 0x1000 at m_pos 0x10 gives 0x1000 - 0x14 = 0xFEC.
            const std::uint32_t dest = value - static_cast<std::uint32_t>(m_pos + 4);
            for (int k = 0; k < 4; ++k)
                m_pending[k] = static_cast<std::uint8_t>(dest >> (8 * k));
            m_pendingCount = 4;
            // The operand's top byte is the last byte output, so it is the context for an opcode
            // that follows.
            m_prevByte = static_cast<std::uint8_t>(dest >> 24);
        }
        return {};
    }

private:
    static constexpr std::uint32_t kNumBitModelTotalBits = 11;
    static constexpr std::uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
    static constexpr std::uint32_t kNumMoveBits = 5;

    // A source error passes through; a source that merely ran out becomes Truncated at the
    // folder's offset.
    Error fail(const Error &error, const char *what)
    {
        if (error.failed())
            return error;
        return Error(ErrorKind::Truncated, m_offset, std::string(what) + " ends early");
    }

    BufferedSource m_main, m_call, m_jump, m_rc;
    std::uint64_t m_size;
    std::uint64_t m_offset;
    std::uint64_t m_pos = 0;
    std::uint16_t m_probs[258];
    std::uint32_t m_range = 0xFFFFFFFF;
    std::uint32_t m_code = 0;
    std::uint8_t m_prevByte = 0;
    std::uint8_t m_pending[4] = {};
    unsigned m_pendingCount = 0;
    bool m_started = false;
};

} // namespace

// Returns nullptr when a buffer could not be allocated; the copy stream around it turns an output
// that stops before `size` into Truncated.
std::unique_ptr<Stream> makeBcj2Stream(std::unique_ptr<Stream> main, std::unique_ptr<Stream> call,
                                       std::unique_ptr<Stream> jump, std::unique_ptr<Stream> rc,
                                       std::uint64_t size, std::uint64_t offset)
{
    auto stream = std::make_unique<Bcj2Stream>(std::move(main), std::move(call), std::move(jump),
                                               std::move(rc), size, offset);
    if (!stream->valid())
        return nullptr;
    return makeCopyStream(std::move(stream), size);
}

} // namespace quillon::sevenzip::detail
