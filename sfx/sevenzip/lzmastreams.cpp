// The LZMA and LZMA2 streams over the LZMA SDK's decoder (LzmaDec.c),
// read as streams or handed out in place from the dictionary.
#include "decoder.h"

#include "bufferedsource.h"
#include "lzma2chunks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wpedantic"
extern "C" {
#include <LzmaDec.h>
// Defined in LzmaDec.c without a declaration in its header.
void LzmaDec_InitDicAndState(CLzmaDec *p, BoolInt initDic, BoolInt initState);
}
#pragma GCC diagnostic pop

namespace quillon::sevenzip::detail {
namespace {

// Allocator callbacks for the LZMA SDK; a zero-byte request yields null rather than whatever
// malloc(0) returns.
void *lzmaAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}
void lzmaFree(ISzAllocPtr, void *address)
{
    std::free(address);
}
// The one allocator for probabilities in both stream types; its callbacks keep no state of their
// own.
const ISzAlloc g_alloc = {lzmaAlloc, lzmaFree};

// The LZMA decoder state with a dictionary buffer we own; output is read
// straight out of the dictionary.
class LzmaCore
{
public:
    // The properties are zeroed so they hold known values until LzmaDec_AllocateProbs or a chunk
    // header fills them in.
    LzmaCore()
    {
        LzmaDec_Construct(&m_dec);
        std::memset(&m_dec.prop, 0, sizeof m_dec.prop);
    }
    // Probabilities go back through the allocator that made them; the dictionary came from malloc
    // in allocateDictionary and may still be null, which free() accepts.
    ~LzmaCore()
    {
        LzmaDec_FreeProbs(&m_dec, &g_alloc);
        std::free(m_dictionary);
    }
    LzmaCore(const LzmaCore &) = delete;
    LzmaCore &operator=(const LzmaCore &) = delete;

    // Hands out decoded bytes not yet read; false when there are none.
    bool drain(std::uint8_t *buffer, std::size_t want, std::size_t &got)
    {
        if (m_readPos >= m_dec.dicPos)
            return false;
        // Copies at most what is unread: with dicPos 500, m_readPos 200 and want 1000, got is 300
        // and m_readPos becomes 500.
        got = std::min(want, m_dec.dicPos - m_readPos);
        std::memcpy(buffer, m_dictionary + m_readPos, got);
        m_readPos += got;
        return true;
    }

    // Points `data` at the decoded bytes not yet handed out, which stay
    // valid until the next decoding step; false when there are none.
    bool view(const std::uint8_t *&data, std::size_t &size)
    {
        if (m_readPos >= m_dec.dicPos)
            return false;
        data = m_dictionary + m_readPos;
        size = m_dec.dicPos - m_readPos;
        // Everything up to dicPos counts as handed out at once, so the next call decodes more;
        // that step may wrap dicPos to 0 and overwrite these bytes.
        m_readPos = m_dec.dicPos;
        return true;
    }

    bool allocateDictionary(std::uint64_t size)
    {
        // A zero size still allocates one byte, so an empty stream is not reported as out of
        // memory when malloc(0) gives null; the buffer becomes the decoder's circular dictionary.
        const std::size_t bytes = static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
        m_dictionary = static_cast<std::uint8_t *>(std::malloc(bytes));
        if (!m_dictionary)
            return false;
        m_dec.dic = m_dictionary;
        m_dec.dicBufSize = bytes;
        m_dec.dicPos = 0;
        return true;
    }

    // The SDK decoder state; its dic, dicBufSize and dicPos describe m_dictionary.
    CLzmaDec m_dec;
    std::uint8_t *m_dictionary = nullptr;
    std::size_t m_readPos = 0; // dictionary bytes before this were handed out
};

// Reading and in-place views over a decoder that decodes in steps into its
// core's dictionary.
class DictionaryStream : public Stream, public ViewStream
{
public:
    // Loops until something is drained or the stream is finished, so got stays 0 only at the end.
    // step() runs only when every decoded byte has been handed out, which lets step() reuse the
    // dictionary from its start.
    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        for (;;) {
            if (m_core.drain(buffer, want, got) || finished())
                return {};
            Error error = step();
            if (error.failed())
                return error;
        }
    }

    // The same loop as read(), but it hands out a pointer into the dictionary instead of copying;
    // size 0 with no error means the end.
    Error next(const std::uint8_t *&data, std::size_t &size) override
    {
        size = 0;
        for (;;) {
            if (m_core.view(data, size) || finished())
                return {};
            Error error = step();
            if (error.failed())
                return error;
        }
    }

protected:
    // Nothing more to decode.
    virtual bool finished() const = 0;
    // Decodes some more into the dictionary, or reads what comes before it.
    virtual Error step() = 0;

    // step() writes into this core and read() and next() take from it.
    LzmaCore m_core;
};

class LzmaStream : public DictionaryStream
{
public:
    // size is the unpacked size expected; offset is where the packed data starts and is used only
    // in error positions.
    LzmaStream(std::unique_ptr<Stream> source, std::uint64_t size, std::uint64_t offset)
        : m_in(std::move(source)), m_left(size), m_offset(offset)
    {
    }

    // LzmaDec_AllocateProbs decodes the properties into m_dec.prop, so prop.dicSize is known when
    // the dictionary is sized. The dictionary never exceeds the unpacked size: a 64 MiB dictionary
    // over 10000 bytes of output takes 10000 bytes.
    Error init(const std::vector<std::uint8_t> &props)
    {
        if (props.size() != LZMA_PROPS_SIZE)
            return Error(ErrorKind::Malformed, m_offset, "LZMA properties");
        if (!m_in.valid() ||
            LzmaDec_AllocateProbs(&m_core.m_dec, props.data(), LZMA_PROPS_SIZE, &g_alloc) !=
                SZ_OK ||
            !m_core.allocateDictionary(std::min<std::uint64_t>(m_core.m_dec.prop.dicSize, m_left)))
            return Error(ErrorKind::OutOfMemory, m_offset, "out of memory for the LZMA dictionary");
        // A plain LZMA stream keeps one decoder state from start to end, so it is reset only here.
        LzmaDec_Init(&m_core.m_dec);
        return {};
    }

private:
    // m_left counts bytes not yet decoded; the stream ends there even if input remains, and no end
    // mark is awaited.
    bool finished() const override { return m_left == 0; }
    // Decodes what the input at hand gives, into the dictionary.
    Error step() override
    {
        CLzmaDec &dec = m_core.m_dec;
        // The dictionary is full, and since step() only runs after everything was handed out, all
        // of it was read; wrapping to 0 reuses it as the SDK's circular buffer.
        if (dec.dicPos == dec.dicBufSize)
            dec.dicPos = m_core.m_readPos = 0;
        // Input is fetched only when the buffer is empty, so bytes left from the last call are fed
        // first.
        if (m_in.available() == 0) {
            bool more = false;
            Error error = m_in.refill(more);
            if (error.failed())
                return error;
        }
        // Stops the decoder at the declared size: with dicBufSize 65536, dicPos 60000 and m_left
        // 1000, limit is 61000.
        const std::size_t limit =
            dec.dicPos +
            static_cast<std::size_t>(std::min<std::uint64_t>(dec.dicBufSize - dec.dicPos, m_left));
        SizeT inLen = m_in.available();
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const std::size_t before = dec.dicPos;
        const SRes res =
            LzmaDec_DecodeToDic(&dec, limit, m_in.data(), &inLen, LZMA_FINISH_ANY, &status);
        m_in.consume(inLen);
        const std::size_t produced = dec.dicPos - before;
        // The limit keeps produced within m_left, so m_left never wraps below zero.
        m_left -= produced;
        if (res != SZ_OK)
            return Error(ErrorKind::Malformed, m_offset + m_in.consumedTotal(), "LZMA data");
        // No input taken and nothing produced means the decoder cannot move on. An end mark before
        // the declared size is malformed, an exhausted source is truncated, and otherwise more
        // input is fetched for the next step.
        if (produced == 0 && inLen == 0) {
            if (status == LZMA_STATUS_FINISHED_WITH_MARK)
                return Error(ErrorKind::Malformed, m_offset + m_in.consumedTotal(),
                             "LZMA stream ends before its size");
            if (m_in.atEnd())
                return Error(ErrorKind::Truncated, m_offset + m_in.consumedTotal(),
                             "LZMA data ends early");
            bool more = false;
            Error error = m_in.refill(more);
            if (error.failed())
                return error;
            if (!more && m_in.atEnd())
                return Error(ErrorKind::Truncated, m_offset + m_in.consumedTotal(),
                             "LZMA data ends early");
        }
        return {};
    }

    BufferedSource m_in;
    std::uint64_t m_left;
    std::uint64_t m_offset;
};

// Maps the single LZMA2 property byte to a dictionary size: 0 gives 2 << 11 = 4096, 1 gives 3 <<
// 11 = 6144 and 18 gives 2 << 20. Callers reject values above 40.
std::uint32_t lzma2Dictionary(std::uint8_t prop)
{
    if (prop == 40)
        return 0xFFFFFFFF;
    return (2u | (prop & 1u)) << (prop / 2 + 11);
}

class Lzma2Stream : public DictionaryStream
{
public:
    Lzma2Stream(std::unique_ptr<Stream> source, std::uint64_t size, std::uint64_t offset)
        : m_in(std::move(source)), m_left(size), m_offset(offset)
    {
    }

    // There is no LzmaDec_Init here: the chunk headers initialise the dictionary and state, and
    // the reset flags' starting values make the first chunk do so.
    Error init(const std::vector<std::uint8_t> &props)
    {
        if (props.size() != 1 || props[0] > 40)
            return Error(ErrorKind::Malformed, m_offset, "LZMA2 properties");
        const std::uint32_t dictionary = lzma2Dictionary(props[0]);
        // Probabilities for the largest lc + lp LZMA2 allows (4).
        const std::uint8_t lzmaProps[5] = {4, 0, 0x10, 0, 0};
        CLzmaDec &dec = m_core.m_dec;
        // Allocating for lc + lp of 4 up front means a later chunk with new properties never needs
        // more probability memory; as with LZMA, the dictionary is capped at the unpacked size.
        if (!m_in.valid() || LzmaDec_AllocateProbs(&dec, lzmaProps, 5, &g_alloc) != SZ_OK ||
            !m_core.allocateDictionary(std::min<std::uint64_t>(dictionary, m_left)))
            return Error(ErrorKind::OutOfMemory, m_offset,
                         "out of memory for the LZMA2 dictionary");
        // Replaces the dictionary size decoded from lzmaProps with the one the property byte
        // gives, which is what processedPos is compared against once the dictionary fills.
        dec.prop.dicSize = dictionary;
        return {};
    }

private:
    // m_left drops when a chunk header announces its size, so the stream is finished only once
    // that last chunk is also fully placed.
    bool finished() const override { return m_left == 0 && m_chunkUnpack == 0; }
    // Reads a chunk header, or decodes or copies what the input at hand
    // gives of the chunk, into the dictionary.
    Error step() override
    {
        CLzmaDec &dec = m_core.m_dec;
        // This is the same wrap as in LzmaStream: everything before dicPos was already handed out.
        if (dec.dicPos == dec.dicBufSize)
            dec.dicPos = m_core.m_readPos = 0;
        // A header step produces no output; read() then calls step() again to fill the chunk.
        if (m_chunkUnpack == 0)
            return readChunkHeader();
        if (m_in.available() == 0) {
            bool more = false;
            Error error = m_in.refill(more);
            if (error.failed())
                return error;
            if (m_in.available() == 0)
                return Error(ErrorKind::Truncated, position(), "LZMA2 data ends early");
        }
        // Output is bounded both by the room in the dictionary and by what the chunk still owes,
        // so one step never spills into the next chunk.
        const std::size_t space = static_cast<std::size_t>(
            std::min<std::uint64_t>(dec.dicBufSize - dec.dicPos, m_chunkUnpack));
        if (!m_lzmaChunk) {
            // An uncompressed chunk is copied straight into the dictionary, so later LZMA chunks
            // can match against it.
            const std::size_t count = std::min(space, m_in.available());
            std::memcpy(dec.dic + dec.dicPos, m_in.data(), count);
            dec.dicPos += count;
            // Keeps the decoder's bookkeeping as if it had produced these bytes itself.
            // checkDicSize is set once the dictionary has filled: with dicSize 4096, processedPos
            // 4000 and count 200, 96 <= 200 sets it.
            if (dec.checkDicSize == 0 && dec.prop.dicSize - dec.processedPos <= count)
                dec.checkDicSize = dec.prop.dicSize;
            dec.processedPos += static_cast<std::uint32_t>(count);
            m_in.consume(count);
            m_chunkUnpack -= count;
            return {};
        }
        // Feeding at most m_chunkPack bytes keeps the decoder from reading the next chunk's header
        // as data.
        SizeT inLen = static_cast<SizeT>(std::min<std::uint64_t>(m_in.available(), m_chunkPack));
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const std::size_t before = dec.dicPos;
        const SRes res = LzmaDec_DecodeToDic(&dec, dec.dicPos + space, m_in.data(), &inLen,
                                             LZMA_FINISH_ANY, &status);
        m_in.consume(inLen);
        m_chunkPack -= inLen;
        const std::size_t produced = dec.dicPos - before;
        m_chunkUnpack -= produced;
        // An LZMA2 chunk carries no end mark; its sizes come only from the header.
        if (res != SZ_OK || status == LZMA_STATUS_FINISHED_WITH_MARK)
            return Error(ErrorKind::Malformed, position(), "LZMA2 chunk data");
        // Packed and unpacked sizes must run out together. Output complete with input left over,
        // or input exhausted with output missing and no progress, does not match the header.
        if (m_chunkUnpack == 0 && m_chunkPack != 0)
            return Error(ErrorKind::Malformed, position(), "LZMA2 chunk longer than declared");
        if (m_chunkUnpack != 0 && m_chunkPack == 0 && produced == 0)
            return Error(ErrorKind::Malformed, position(), "LZMA2 chunk shorter than declared");
        return {};
    }

    // Error positions are the start of the packed data plus what the buffered source has consumed.
    std::uint64_t position() const { return m_offset + m_in.consumedTotal(); }

    // Parses the next chunk header, refilling until it is complete, checks the reset order a
    // stream must follow, and sets up the chunk's sizes.
    Error readChunkHeader()
    {
        Lzma2Chunk chunk;
        ChunkHeader header = ChunkHeader::NeedMore;
        while ((header = parseLzma2Chunk(m_in.data(), m_in.available(), chunk)) ==
               ChunkHeader::NeedMore) {
            bool more = false;
            Error error = m_in.refill(more);
            if (error.failed())
                return error;
            if (!more)
                return Error(ErrorKind::Truncated, position(), "LZMA2 chunk header");
        }
        // This header is read only while m_left is above zero, so an end marker here means the
        // stream is shorter than its declared size.
        if (header == ChunkHeader::End)
            return Error(ErrorKind::Truncated, position(), "LZMA2 stream ends before its size");
        if (header == ChunkHeader::Bad)
            return Error(ErrorKind::Malformed, position(), "LZMA2 control byte");
        CLzmaDec &dec = m_core.m_dec;
        if (!chunk.lzma) {
            // After an uncompressed chunk resets the dictionary, the next LZMA chunk must bring
            // properties and reset the state; the state itself is left as it is.
            if (!chunk.resetDictionary && m_needDictionaryReset)
                return Error(ErrorKind::Malformed, position(), "LZMA2 dictionary not reset");
            if (chunk.resetDictionary)
                m_needProps = m_needStateReset = true;
            m_needDictionaryReset = false;
            LzmaDec_InitDicAndState(&dec, chunk.resetDictionary, False);
        } else {
            if ((!chunk.resetDictionary && m_needDictionaryReset) ||
                (!chunk.resetState && m_needStateReset))
                return Error(ErrorKind::Malformed, position(), "LZMA2 chunk without reset");
            if (chunk.newProps) {
                unsigned b = chunk.props;
                // The byte packs lc + 9 * (lp + 5 * pb), which allows 9 * 5 * 5 = 225 values; for
                // example, 93 gives lc 3, lp 0 and pb 2.
                if (b >= 9 * 5 * 5)
                    return Error(ErrorKind::Malformed, position(), "LZMA2 properties");
                const unsigned lc = b % 9;
                b /= 9;
                const unsigned lp = b % 5;
                const unsigned pb = b / 5;
                // Probabilities were allocated for lc + lp of 4, so a larger sum is rejected.
                if (lc + lp > 4)
                    return Error(ErrorKind::Malformed, position(), "LZMA2 properties");
                dec.prop.lc = static_cast<Byte>(lc);
                dec.prop.lp = static_cast<Byte>(lp);
                dec.prop.pb = static_cast<Byte>(pb);
                m_needProps = false;
            } else if (m_needProps) {
                return Error(ErrorKind::Malformed, position(), "LZMA2 chunk without properties");
            }
            // Any accepted LZMA chunk clears the pending resets; properties stay as set until a
            // chunk changes them.
            m_needDictionaryReset = m_needStateReset = false;
            LzmaDec_InitDicAndState(&dec, chunk.resetDictionary, chunk.resetState);
        }
        m_chunkUnpack = chunk.unpackSize;
        m_chunkPack = chunk.packSize;
        m_lzmaChunk = chunk.lzma;
        m_in.consume(chunk.headerSize);
        // Chunks may not announce more output than the declared size; m_left is charged here, by
        // announcement, rather than as bytes come out.
        if (m_chunkUnpack > m_left)
            return Error(ErrorKind::Malformed, position(), "LZMA2 data longer than its size");
        m_left -= m_chunkUnpack;
        return {};
    }

    BufferedSource m_in;
    std::uint64_t m_left; // not yet announced by a chunk header
    std::uint64_t m_offset;
    // Output of the current chunk still to be placed in the dictionary; 0 between chunks.
    std::uint64_t m_chunkUnpack = 0;
    // Packed bytes of the current LZMA chunk still to be fed to the decoder.
    std::uint64_t m_chunkPack = 0;
    bool m_lzmaChunk = false;
    // The starting values make the first chunk reset the dictionary and, if it is an LZMA chunk,
    // also reset the state and set properties.
    bool m_needDictionaryReset = true;
    bool m_needStateReset = true;
    bool m_needProps = true;
};

} // namespace

// Returns null, with error set, when the properties are rejected or memory runs short.
std::unique_ptr<Stream> makeLzmaStream(std::unique_ptr<Stream> source,
                                       const std::vector<std::uint8_t> &props, std::uint64_t size,
                                       std::uint64_t offset, Error &error)
{
    auto stream = std::make_unique<LzmaStream>(std::move(source), size, offset);
    error = stream->init(props);
    if (error.failed())
        return nullptr;
    return stream;
}

std::unique_ptr<Stream> makeLzma2Stream(std::unique_ptr<Stream> source,
                                        const std::vector<std::uint8_t> &props, std::uint64_t size,
                                        std::uint64_t offset, Error &error)
{
    auto stream = std::make_unique<Lzma2Stream>(std::move(source), size, offset);
    error = stream->init(props);
    if (error.failed())
        return nullptr;
    return stream;
}

std::unique_ptr<ViewStream> makeViewStream(Input &input, PackedMethod method,
                                           const std::vector<std::uint8_t> &props,
                                           std::uint64_t packOffset, std::uint64_t packSize,
                                           std::uint64_t size, Error &error)
{
    // Cleared first, so a path that succeeds leaves no stale error behind.
    error = {};
    auto pack = makePackStream(input, packOffset, packSize);
    switch (method) {
    case PackedMethod::Copy: {
        // A null copy view is reported as out of memory.
        auto stream = makeCopyView(std::move(pack), size);
        if (!stream)
            error = Error(ErrorKind::OutOfMemory, packOffset, "out of memory");
        return stream;
    }
    case PackedMethod::Lzma: {
        auto stream = std::make_unique<LzmaStream>(std::move(pack), size, packOffset);
        error = stream->init(props);
        // The decoder streams double as view streams, handing out pointers into their
        // dictionaries.
        return error.failed() ? nullptr : std::move(stream);
    }
    case PackedMethod::Lzma2: {
        auto stream = std::make_unique<Lzma2Stream>(std::move(pack), size, packOffset);
        error = stream->init(props);
        return error.failed() ? nullptr : std::move(stream);
    }
    }
    return nullptr;
}

// Reads bytes 1 to 4 of the five property bytes as a little-endian size, so {x, 0, 0, 1, 0} gives
// 65536; returns 0 for properties of another length.
std::uint64_t lzmaDictionarySize(const std::vector<std::uint8_t> &props)
{
    if (props.size() != 5)
        return 0;
    return static_cast<std::uint64_t>(props[1]) | static_cast<std::uint64_t>(props[2]) << 8 |
           static_cast<std::uint64_t>(props[3]) << 16 | static_cast<std::uint64_t>(props[4]) << 24;
}

// Returns 0 when the property byte is missing or above 40.
std::uint64_t lzma2DictionarySize(const std::vector<std::uint8_t> &props)
{
    if (props.size() != 1 || props[0] > 40)
        return 0;
    return lzma2Dictionary(props[0]);
}

} // namespace quillon::sevenzip::detail
