/*
 * Builds the chain of streams that turns a folder's packed bytes into its output: reading a byte
 * range of the archive, checking sizes, LZMA and LZMA2 decoding (serially, or LZMA2 blocks on
 * worker threads), reading ahead on a thread, branch filters and BCJ2. Each stream owns its source
 * through a unique_ptr and pulls from it in read(), so a chain is built from the packed end
 * outward and reading the outermost stream drives every stage. View streams instead lend a pointer
 * into their own buffer, valid until the next call. The make functions that initialise a decoder
 * return nullptr with `error` set when that fails.
 */
#include "decoder.h"

#include "lzma2chunks.h"
#include "threads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>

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

// Bytes of packed input the LZMA and LZMA2 decoders hold at once (64 KiB).
constexpr std::size_t kInputBufferSize = 1 << 16;

// Allocator handed to the LZMA SDK; a request for zero bytes yields nullptr instead of whatever
// malloc(0) would give.
void *lzmaAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}
void lzmaFree(ISzAllocPtr, void *address)
{
    std::free(address);
}
const ISzAlloc g_alloc = {lzmaAlloc, lzmaFree};

// Reads `size` bytes of the archive from `offset` on, advancing as it goes; at the end of the
// range read returns got 0, and a failed readAt reports Io at the offset that failed.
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
    // Passes on at most `size` bytes and reports Truncated when the source stops short; bytes the
    // source has beyond `size` are never asked for.
    SizedStream(std::unique_ptr<Stream> source, std::uint64_t size)
        : m_source(std::move(source)), m_left(size)
    {
    }
    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_left));
        if (want == 0)
            return {};
        Error error = m_source->read(buffer, want, got);
        if (error.failed())
            return error;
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
    // Each next() refills the same 1 MiB buffer, so the pointer it returns is valid only until the
    // following call; size 0 means the end.
    CopyView(std::unique_ptr<Stream> source, std::uint64_t size)
        : m_source(std::move(source), size), m_buffer(new (std::nothrow) std::uint8_t[kSize])
    {
    }
    bool valid() const { return m_buffer != nullptr; }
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

// Input side shared by the LZMA and LZMA2 decoders.
class BufferedSource
{
public:
    // Keeps a 64 KiB window of the source: [m_pos, m_size) is unread, and consumedTotal() counts
    // the bytes the decoder has taken.
    explicit BufferedSource(std::unique_ptr<Stream> source)
        : m_source(std::move(source)), m_buffer(new (std::nothrow) std::uint8_t[kInputBufferSize])
    {
    }
    bool valid() const { return m_buffer != nullptr; }
    const std::uint8_t *data() const { return m_buffer.get() + m_pos; }
    std::size_t available() const { return m_size - m_pos; }
    void consume(std::size_t count) { m_pos += count; }
    bool atEnd() const { return m_end && m_pos == m_size; }
    // Bytes read from the source minus those still unread: e.g. 70000 read, a window of 5000 with
    // 1000 consumed, gives 66000.
    std::uint64_t consumedTotal() const { return m_total - (m_size - m_pos); }
    // Keeps the unread bytes and appends more; `more` is false at the end.
    Error refill(bool &more)
    {
        more = false;
        if (m_end)
            return {};
        // Moves the unread bytes to the front so a decoder that needs more than is buffered sees
        // them followed by the new ones.
        if (m_pos > 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_pos, m_size - m_pos);
            m_size -= m_pos;
            m_pos = 0;
        }
        // A buffer already full of unread bytes is reported as more without reading, since there
        // is no room.
        if (m_size == kInputBufferSize) {
            more = true;
            return {};
        }
        std::size_t got = 0;
        Error error = m_source->read(m_buffer.get() + m_size, kInputBufferSize - m_size, got);
        if (error.failed())
            return error;
        // A read of 0 bytes marks the end; later refills return at once with more false.
        if (got == 0)
            m_end = true;
        m_size += got;
        m_total += got;
        more = got > 0;
        return {};
    }

private:
    std::unique_ptr<Stream> m_source;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_size = 0;
    std::uint64_t m_total = 0;
    bool m_end = false;
};

// The LZMA decoder state with a dictionary buffer we own; output is read
// straight out of the dictionary.
class LzmaCore
{
public:
    LzmaCore()
    {
        LzmaDec_Construct(&m_dec);
        // prop is cleared so its fields hold zero until properties are set.
        std::memset(&m_dec.prop, 0, sizeof m_dec.prop);
    }
    // Probabilities go back through g_alloc and the dictionary through free, matching how each was
    // allocated.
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
        m_readPos = m_dec.dicPos;
        return true;
    }

    // The dictionary is min(declared dictionary, output size) bytes and at least 1, so a 10 KB
    // output with a 64 MiB dictionary allocates 10 KB; step() wraps dicPos to 0 when the buffer
    // fills, using it as a ring.
    bool allocateDictionary(std::uint64_t size)
    {
        const std::size_t bytes = static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
        m_dictionary = static_cast<std::uint8_t *>(std::malloc(bytes));
        if (!m_dictionary)
            return false;
        m_dec.dic = m_dictionary;
        m_dec.dicBufSize = bytes;
        m_dec.dicPos = 0;
        return true;
    }

    CLzmaDec m_dec;
    std::uint8_t *m_dictionary = nullptr;
    std::size_t m_readPos = 0; // dictionary bytes before this were handed out
};

// A single LZMA stream decoded into LzmaCore's dictionary, readable either by copying (read) or in
// place (next); m_left counts output bytes still to produce.
class LzmaStream : public Stream, public ViewStream
{
public:
    LzmaStream(std::unique_ptr<Stream> source, std::uint64_t size, std::uint64_t offset)
        : m_in(std::move(source)), m_left(size), m_offset(offset)
    {
    }

    // Props must be the five LZMA property bytes; a missing input buffer and failed allocations
    // both report OutOfMemory.
    Error init(const std::vector<std::uint8_t> &props)
    {
        if (props.size() != LZMA_PROPS_SIZE)
            return Error(ErrorKind::Malformed, m_offset, "LZMA properties");
        if (!m_in.valid() ||
            LzmaDec_AllocateProbs(&m_core.m_dec, props.data(), LZMA_PROPS_SIZE, &g_alloc) !=
                SZ_OK ||
            !m_core.allocateDictionary(std::min<std::uint64_t>(m_core.m_dec.prop.dicSize, m_left)))
            return Error(ErrorKind::OutOfMemory, m_offset, "out of memory for the LZMA dictionary");
        LzmaDec_Init(&m_core.m_dec);
        return {};
    }

    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        for (;;) {
            // Returns as soon as bytes were drained, or with got 0 once all `size` bytes were
            // produced and handed out.
            if (m_core.drain(buffer, want, got) || m_left == 0)
                return {};
            Error error = step();
            if (error.failed())
                return error;
        }
    }

    Error next(const std::uint8_t *&data, std::size_t &size) override
    {
        size = 0;
        for (;;) {
            if (m_core.view(data, size) || m_left == 0)
                return {};
            Error error = step();
            if (error.failed())
                return error;
        }
    }

private:
    // Decodes what the input at hand gives, into the dictionary.
    Error step()
    {
        // step() runs only after drain or view found nothing, so m_readPos equals dicPos and
        // wrapping to 0 loses no unread output.
        CLzmaDec &dec = m_core.m_dec;
        if (dec.dicPos == dec.dicBufSize)
            dec.dicPos = m_core.m_readPos = 0;
        if (m_in.available() == 0) {
            bool more = false;
            Error error = m_in.refill(more);
            if (error.failed())
                return error;
        }
        // Stops at the end of the buffer or of the declared size, whichever is nearer: dicPos
        // 60000 in a 65536-byte buffer with 1000 bytes left gives a limit of 61000.
        const std::size_t limit =
            dec.dicPos +
            static_cast<std::size_t>(std::min<std::uint64_t>(dec.dicBufSize - dec.dicPos, m_left));
        SizeT inLen = m_in.available();
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const std::size_t before = dec.dicPos;
        // LZMA_FINISH_ANY lets the decoder stop at the limit without requiring an end marker
        // there.
        const SRes res =
            LzmaDec_DecodeToDic(&dec, limit, m_in.data(), &inLen, LZMA_FINISH_ANY, &status);
        m_in.consume(inLen);
        const std::size_t produced = dec.dicPos - before;
        m_left -= produced;
        if (res != SZ_OK)
            return Error(ErrorKind::Malformed, m_offset + m_in.consumedTotal(), "LZMA data");
        // No input used and no output: an end marker before the declared size is Malformed,
        // exhausted input is Truncated, otherwise more input is read and the caller's loop tries
        // again.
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
    LzmaCore m_core;
    std::uint64_t m_left;
    std::uint64_t m_offset;
};

// The LZMA2 dictionary property: 40 means 4 GiB - 1, otherwise 2 or 3 (by the low bit) shifted
// left by prop / 2 + 11, e.g. 0 gives 4096, 1 gives 6144 and 18 gives 2 MiB.
std::uint32_t lzma2Dictionary(std::uint8_t prop)
{
    if (prop == 40)
        return 0xFFFFFFFF;
    return (2u | (prop & 1u)) << (prop / 2 + 11);
}

// Decodes an LZMA2 stream chunk by chunk, LZMA chunks through LzmaDec_DecodeToDic and stored
// chunks by copying, both into the same dictionary so later chunks can refer back to either.
class Lzma2Stream : public Stream, public ViewStream
{
public:
    Lzma2Stream(std::unique_ptr<Stream> source, std::uint64_t size, std::uint64_t offset)
        : m_in(std::move(source)), m_left(size), m_offset(offset)
    {
    }

    Error init(const std::vector<std::uint8_t> &props)
    {
        // One property byte, 40 at most; anything else is Malformed before any memory is taken.
        if (props.size() != 1 || props[0] > 40)
            return Error(ErrorKind::Malformed, m_offset, "LZMA2 properties");
        const std::uint32_t dictionary = lzma2Dictionary(props[0]);
        // Probabilities for the largest lc + lp LZMA2 allows (4).
        const std::uint8_t lzmaProps[5] = {4, 0, 0x10, 0, 0};
        CLzmaDec &dec = m_core.m_dec;
        if (!m_in.valid() || LzmaDec_AllocateProbs(&dec, lzmaProps, 5, &g_alloc) != SZ_OK ||
            !m_core.allocateDictionary(std::min<std::uint64_t>(dictionary, m_left)))
            return Error(ErrorKind::OutOfMemory, m_offset,
                         "out of memory for the LZMA2 dictionary");
        // The five bytes above only size the probabilities; the dictionary size the decoder checks
        // against is the LZMA2 one.
        dec.prop.dicSize = dictionary;
        return {};
    }

    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        for (;;) {
            // The stream ends only when no chunk is in progress and no unannounced bytes remain.
            if (m_core.drain(buffer, want, got) || (m_left == 0 && m_chunkUnpack == 0))
                return {};
            Error error = step();
            if (error.failed())
                return error;
        }
    }

    Error next(const std::uint8_t *&data, std::size_t &size) override
    {
        size = 0;
        for (;;) {
            if (m_core.view(data, size) || (m_left == 0 && m_chunkUnpack == 0))
                return {};
            Error error = step();
            if (error.failed())
                return error;
        }
    }

private:
    // Reads a chunk header, or decodes or copies what the input at hand
    // gives of the chunk, into the dictionary.
    Error step()
    {
        CLzmaDec &dec = m_core.m_dec;
        if (dec.dicPos == dec.dicBufSize)
            dec.dicPos = m_core.m_readPos = 0;
        // Between chunks the next header is read; one step handles one header or one stretch of
        // chunk data.
        if (m_chunkUnpack == 0)
            return readChunkHeader();
        if (m_in.available() == 0) {
            bool more = false;
            Error error = m_in.refill(more);
            if (error.failed())
                return error;
            // A chunk that still owes bytes but whose input is exhausted is Truncated.
            if (m_in.available() == 0)
                return Error(ErrorKind::Truncated, position(), "LZMA2 data ends early");
        }
        const std::size_t space = static_cast<std::size_t>(
            std::min<std::uint64_t>(dec.dicBufSize - dec.dicPos, m_chunkUnpack));
        // A stored chunk is copied straight into the dictionary; processedPos and checkDicSize are
        // advanced too, so the decoder's count of bytes seen and its full-dictionary flag include
        // the stored bytes.
        if (!m_lzmaChunk) {
            const std::size_t count = std::min(space, m_in.available());
            std::memcpy(dec.dic + dec.dicPos, m_in.data(), count);
            dec.dicPos += count;
            if (dec.checkDicSize == 0 && dec.prop.dicSize - dec.processedPos <= count)
                dec.checkDicSize = dec.prop.dicSize;
            dec.processedPos += static_cast<std::uint32_t>(count);
            m_in.consume(count);
            m_chunkUnpack -= count;
            return {};
        }
        // Input is capped at the chunk's packed size, so the decoder never reads into the next
        // chunk's header.
        SizeT inLen = static_cast<SizeT>(std::min<std::uint64_t>(m_in.available(), m_chunkPack));
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const std::size_t before = dec.dicPos;
        const SRes res = LzmaDec_DecodeToDic(&dec, dec.dicPos + space, m_in.data(), &inLen,
                                             LZMA_FINISH_ANY, &status);
        m_in.consume(inLen);
        m_chunkPack -= inLen;
        const std::size_t produced = dec.dicPos - before;
        m_chunkUnpack -= produced;
        // An LZMA2 chunk carries no end marker, so a finished-with-mark status is Malformed.
        if (res != SZ_OK || status == LZMA_STATUS_FINISHED_WITH_MARK)
            return Error(ErrorKind::Malformed, position(), "LZMA2 chunk data");
        // The packed and unpacked sizes must run out together: output done with input left, or
        // input gone without output, are both errors.
        if (m_chunkUnpack == 0 && m_chunkPack != 0)
            return Error(ErrorKind::Malformed, position(), "LZMA2 chunk longer than declared");
        if (m_chunkUnpack != 0 && m_chunkPack == 0 && produced == 0)
            return Error(ErrorKind::Malformed, position(), "LZMA2 chunk shorter than declared");
        return {};
    }

    std::uint64_t position() const { return m_offset + m_in.consumedTotal(); }

    // Parses the next chunk header from the buffered input, refilling until it is complete;
    // running out of input first is Truncated.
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
        // Only reached while m_left > 0, so an end-of-stream control byte here means the stream is
        // shorter than its size.
        if (header == ChunkHeader::End)
            return Error(ErrorKind::Truncated, position(), "LZMA2 stream ends before its size");
        if (header == ChunkHeader::Bad)
            return Error(ErrorKind::Malformed, position(), "LZMA2 control byte");
        CLzmaDec &dec = m_core.m_dec;
        // A stored chunk may reset the dictionary, and must when none has been reset yet; after
        // such a reset the next LZMA chunk must bring new properties and reset its state.
        if (!chunk.lzma) {
            if (!chunk.resetDictionary && m_needDictionaryReset)
                return Error(ErrorKind::Malformed, position(), "LZMA2 dictionary not reset");
            if (chunk.resetDictionary)
                m_needProps = m_needStateReset = true;
            m_needDictionaryReset = false;
            LzmaDec_InitDicAndState(&dec, chunk.resetDictionary, False);
        } else {
            // An LZMA chunk may not continue from a dictionary or state that needs a reset.
            if ((!chunk.resetDictionary && m_needDictionaryReset) ||
                (!chunk.resetState && m_needStateReset))
                return Error(ErrorKind::Malformed, position(), "LZMA2 chunk without reset");
            if (chunk.newProps) {
                // The property byte is (pb * 5 + lp) * 9 + lc, e.g. 93 gives lc 3, lp 0 and pb 2;
                // values from 225 on cannot be split this way.
                unsigned b = chunk.props;
                if (b >= 9 * 5 * 5)
                    return Error(ErrorKind::Malformed, position(), "LZMA2 properties");
                const unsigned lc = b % 9;
                b /= 9;
                const unsigned lp = b % 5;
                const unsigned pb = b / 5;
                // lc + lp above 4 would need more probabilities than init allocated.
                if (lc + lp > 4)
                    return Error(ErrorKind::Malformed, position(), "LZMA2 properties");
                dec.prop.lc = static_cast<Byte>(lc);
                dec.prop.lp = static_cast<Byte>(lp);
                dec.prop.pb = static_cast<Byte>(pb);
                m_needProps = false;
            } else if (m_needProps) {
                return Error(ErrorKind::Malformed, position(), "LZMA2 chunk without properties");
            }
            m_needDictionaryReset = m_needStateReset = false;
            LzmaDec_InitDicAndState(&dec, chunk.resetDictionary, chunk.resetState);
        }
        m_chunkUnpack = chunk.unpackSize;
        m_chunkPack = chunk.packSize;
        m_lzmaChunk = chunk.lzma;
        m_in.consume(chunk.headerSize);
        // Every announced chunk comes out of m_left, so the chunks together can never exceed the
        // declared size.
        if (m_chunkUnpack > m_left)
            return Error(ErrorKind::Malformed, position(), "LZMA2 data longer than its size");
        m_left -= m_chunkUnpack;
        return {};
    }

    BufferedSource m_in;
    LzmaCore m_core;
    std::uint64_t m_left; // not yet announced by a chunk header
    std::uint64_t m_offset;
    std::uint64_t m_chunkUnpack = 0;
    std::uint64_t m_chunkPack = 0;
    bool m_lzmaChunk = false;
    // The first chunk must reset the dictionary, and the first LZMA chunk must also reset its
    // state and give properties.
    bool m_needDictionaryReset = true;
    bool m_needStateReset = true;
    bool m_needProps = true;
};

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
    // Only sets up the scanner over the pack range; no thread runs until startWorkers().
    ParallelLzma2Stream(Input &input, std::uint64_t packOffset, std::uint64_t packSize,
                        std::uint8_t prop, std::uint64_t size, unsigned threads)
        : m_input(input), m_prop(prop), m_scanner(input, packOffset, packSize, size, kMinJob),
          m_threads(threads)
    {
    }
    // Workers are told to stop and joined before any piece is freed, so none can still be writing
    // into one; pieces are then freed wherever they sit: the free list, the jobs' queues and the
    // reader's current piece.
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
        // True when the scanner has more to cut or already cut more than one job; a single job
        // would gain nothing from threads, and makePackedLzma2Stream then uses the serial decoder.
        return !m_scanner.done() || m_jobs.size() > 1;
    }

    // False when not even one worker could be started.
    bool startWorkers()
    {
        // Starts up to m_threads workers, stopping at the first that fails; jobs are still cut for
        // m_threads, and fewer workers simply take them in turn.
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
        // Once the current piece is read to its end it goes back to the free list and the next is
        // taken, only ever from the front job, so output stays in stream order whichever job
        // finishes first.
        while (m_currentPos == m_current.size) {
            Lock lock(m_mutex);
            if (m_current.data) {
                m_freePieces.push_back(m_current.data);
                m_current = {};
                m_currentPos = 0;
            }
            for (;;) {
                // No job queued: either the stream is done, giving got 0, or more jobs are cut and
                // idle workers woken.
                if (m_jobs.empty()) {
                    if (m_scanner.done())
                        return {};
                    scanLocked();
                    m_changed.notifyAll();
                    continue;
                }
                Job &job = *m_jobs.front();
                // Ready pieces are taken before the job's error is looked at, so every byte
                // decoded before the damage reaches the reader first.
                if (!job.ready.empty()) {
                    m_current = job.ready.front();
                    job.ready.pop_front();
                    // Taking a piece may unblock a worker waiting on kPiecesAhead.
                    m_changed.notifyAll();
                    break;
                }
                if (job.done) {
                    if (job.error.failed())
                        return job.error;
                    // A finished job leaves the queue, making room for another to be cut.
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
    // With 1 MiB pieces a job holds at most 8 MiB of output beyond its dictionary.
    static constexpr std::size_t kPiecesAhead = 7; // and one being filled
    // Consecutive blocks are joined into jobs of at least this much output.
    static constexpr std::uint64_t kMinJob = kMinLzma2Run;

    // A raw buffer of kPieceSize bytes; whichever list holds it owns it, and it returns to
    // m_freePieces once read.
    struct Piece
    {
        std::uint8_t *data = nullptr;
        std::size_t size = 0;
    };
    // `taken` is set when a worker starts it and `done` when decoding ends, with `error` the
    // result; `ready` holds its decoded pieces in order.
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
        // The queue holds jobs being read, decoded or waiting, so at most m_threads of them exist
        // at once, which bounds the memory in flight.
        while (!m_scanner.done() && m_jobs.size() < m_threads)
            m_jobs.push_back(cutJob());
    }

    // Wraps the scanner's next run as a job no worker has taken.
    std::unique_ptr<Job> cutJob()
    {
        const Lzma2Run run = m_scanner.next();
        auto job = std::make_unique<Job>();
        job->packOffset = run.packOffset;
        job->packSize = run.packSize;
        job->unpackSize = run.unpackSize;
        return job;
    }

    // Thread entry point: Thread::start takes a plain function and a pointer.
    static void work(void *self) { static_cast<ParallelLzma2Stream *>(self)->workLoop(); }

    // Holds the lock except while decoding; each worker takes the first untaken job in stream
    // order, so the jobs the reader needs soonest start first, and it exits once m_stop is set.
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
            // Decoding runs unlocked so the reader and other workers can proceed meanwhile.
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
        // A fresh Lzma2Stream over the job's own pack range, since each job begins a block of its
        // own; with m_offset set to the job's pack offset, its error offsets are archive positions
        // as the serial decoder's are.
        auto stream = std::make_unique<Lzma2Stream>(
            makePackStream(m_input, job.packOffset, job.packSize), job.unpackSize, job.packOffset);
        Error error = stream->init({m_prop});
        if (error.failed())
            return error;
        std::uint64_t left = job.unpackSize;
        while (left) {
            Piece piece;
            {
                Lock lock(m_mutex);
                // Waits while kPiecesAhead pieces are unread, keeping this job from running far
                // ahead of the reader.
                while (job.ready.size() >= kPiecesAhead && !m_stop)
                    m_changed.wait(lock);
                if (m_stop)
                    return {};
                if (!m_freePieces.empty()) {
                    piece.data = m_freePieces.back();
                    m_freePieces.pop_back();
                }
            }
            // A recycled piece is used when there is one; otherwise a new one is allocated outside
            // the lock.
            if (!piece.data)
                piece.data = new (std::nothrow) std::uint8_t[kPieceSize];
            if (!piece.data)
                return Error(ErrorKind::OutOfMemory, job.packOffset, "out of memory");
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, left));
            while (piece.size < want) {
                std::size_t got = 0;
                error = stream->read(piece.data + piece.size, want - piece.size, got);
                // A decoder that yields nothing before the job's size is reached is treated as
                // truncated input.
                if (error.ok() && got == 0)
                    error = Error(ErrorKind::Truncated, job.packOffset, "LZMA2 data ends early");
                if (error.failed())
                    break;
                piece.size += got;
            }
            // A partly filled piece is handed on before the error, so the reader gets the bytes
            // before the damage; an empty one goes back to the free list.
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

// Reads its source on a thread of its own, a few pieces ahead of the reader:
// the LZMA decoder under a branch filter runs beside the filter. What the
// source yields, an error included, reaches the reader in order.
class ReadAheadStream : public Stream
{
public:
    explicit ReadAheadStream(std::unique_ptr<Stream> source) : m_source(std::move(source)) {}
    // The source back, when start() failed.
    std::unique_ptr<Stream> release() { return std::move(m_source); }
    // Stops the filling thread and waits for it before the pieces and the source are destroyed.
    ~ReadAheadStream() override
    {
        {
            Lock lock(m_mutex);
            m_stop = true;
            m_changed.notifyAll();
        }
        m_thread.join();
    }

    // Allocates four 256 KiB pieces and starts the filler; false on any failure, after which
    // makeReadAheadStream returns the source itself through release().
    bool start()
    {
        for (auto &piece : m_pieces) {
            piece.data.reset(new (std::nothrow) std::uint8_t[kPieceSize]);
            if (!piece.data)
                return false;
        }
        return m_thread.start(&ReadAheadStream::run, this);
    }

    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        // Pieces are read in the same ring order the filler writes them; at the start of a piece
        // the reader waits until it is full or the filler has ended.
        Piece &piece = m_pieces[m_readIndex];
        if (m_readPos == 0) {
            Lock lock(m_mutex);
            while (!piece.full && !m_ended)
                m_changed.wait(lock);
            // An unfilled piece after the end gives got 0 with m_error, which is empty at a clean
            // end.
            if (!piece.full)
                return m_error; // the end, or the source's error
        }
        got = std::min(want, piece.size - m_readPos);
        std::memcpy(buffer, piece.data.get() + m_readPos, got);
        m_readPos += got;
        // A piece read to its end is handed back to the filler, which may be waiting for it.
        if (m_readPos == piece.size) {
            m_readPos = 0;
            m_readIndex = (m_readIndex + 1) % kPieces;
            Lock lock(m_mutex);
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

    // Fills the ring in order, reading outside the lock until a piece is full or the source ends
    // or fails; a piece shorter than kPieceSize is always the last, and with it the end and any
    // error are recorded and the thread exits.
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
            while (size < kPieceSize) {
                std::size_t got = 0;
                error = m_source->read(piece.data.get() + size, kPieceSize - size, got);
                if (error.failed() || got == 0)
                    break;
                size += got;
            }
            Lock lock(m_mutex);
            piece.size = size;
            // An empty last piece stays not full, so the reader goes straight to the end.
            piece.full = size > 0;
            if (size < kPieceSize) {
                m_error = error;
                m_ended = true;
            }
            m_changed.notifyAll();
            if (m_ended)
                return;
        }
    }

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

// Runs a branch filter over its source in a 64 KiB buffer: [m_readyBegin, m_readyEnd) is decoded
// and ready, [m_readyEnd, m_filled) a tail the filter could not decode yet.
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
            // The source is spent and no tail is left, so read ends with got 0.
            if (m_sourceEnd && m_readyEnd == m_filled)
                return {};
            // The undecoded tail moves to the front and the buffer is filled behind it, so the
            // filter sees those bytes again together with what follows.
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
            // decode returns how many leading bytes are final: e.g. 65532 of 65536 leaves 4 bytes
            // to be decoded again with the next fill.
            m_readyEnd = m_filter->decode(m_buffer, m_filled);
            if (m_sourceEnd)
                m_readyEnd = m_filled; // the undecodable tail passes unchanged
        }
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

// Byte-at-a-time access to a stream through a buffer.
class ByteSource
{
public:
    // Refills its 32 KiB buffer only once every byte has been taken, so nothing needs moving.
    explicit ByteSource(std::unique_ptr<Stream> source) : m_source(std::move(source)) {}
    // False at the end of the stream (with `error` unset) or on an error.
    bool fill(Error &error)
    {
        if (m_pos < m_size)
            return true;
        m_pos = 0;
        m_size = 0;
        error = m_source->read(m_buffer, sizeof m_buffer, m_size);
        return error.ok() && m_size > 0;
    }
    const std::uint8_t *data() const { return m_buffer + m_pos; }
    std::size_t available() const { return m_size - m_pos; }
    void consume(std::size_t count) { m_pos += count; }
    bool get(std::uint8_t &out, Error &error)
    {
        if (!fill(error))
            return false;
        out = m_buffer[m_pos++];
        return true;
    }

private:
    std::unique_ptr<Stream> m_source;
    std::uint8_t m_buffer[1 << 15];
    std::size_t m_pos = 0;
    std::size_t m_size = 0;
};

// Rebuilds x86 calls and jumps: plain bytes come from the main stream, and after each E8, E9 or 0F
// 8x a range-coded bit says whether a big-endian absolute target from the call stream (E8) or jump
// stream follows, which is turned back into a relative operand.
class Bcj2Stream : public Stream
{
public:
    Bcj2Stream(std::unique_ptr<Stream> main, std::unique_ptr<Stream> call,
               std::unique_ptr<Stream> jump, std::unique_ptr<Stream> rc, std::uint64_t size,
               std::uint64_t offset)
        : m_main(std::move(main)), m_call(std::move(call)), m_jump(std::move(jump)),
          m_rc(std::move(rc)), m_size(size), m_offset(offset)
    {
        for (auto &p : m_probs)
            p = kBitModelTotal >> 1;
    }

    Error read(std::uint8_t *buffer, std::size_t want, std::size_t &got) override
    {
        got = 0;
        Error error;
        if (!m_started) {
            m_started = true;
            // Five bytes prime the range coder; only the last four stay in the 32-bit code.
            for (int i = 0; i < 5; ++i) {
                std::uint8_t b = 0;
                if (!m_rc.get(b, error))
                    return fail(error, "BCJ2 range coder stream");
                m_code = (m_code << 8) | b;
            }
        }
        // Output stops at `size` even when the main stream has more.
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, m_size - m_pos));
        while (got < want) {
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
                // A conditional jump spans two bytes, so the byte before is tracked across calls
                // in m_prevByte.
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
            // The last output byte gets no coded bit even if it is an opcode.
            if (m_pos == m_size) {
                m_prevByte = b;
                break;
            }
            // E8 uses one of 256 probabilities picked by the preceding byte; E9 and the
            // conditional jumps have one each.
            std::uint16_t &prob =
                b == 0xE8 ? m_probs[prev] : (b == 0xE9 ? m_probs[256] : m_probs[257]);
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
            ByteSource &source = b == 0xE8 ? m_call : m_jump;
            std::uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                std::uint8_t v = 0;
                if (!source.get(v, error))
                    return fail(error, b == 0xE8 ? "BCJ2 call stream" : "BCJ2 jump stream");
                value = (value << 8) | v;
            }
            // Absolute target minus the position after the operand: value 0x2000 read at m_pos
            // 0x100 gives 0x2000 - 0x104 = 0x1EFC, emitted lowest byte first.
            const std::uint32_t dest = value - static_cast<std::uint32_t>(m_pos + 4);
            for (int k = 0; k < 4; ++k)
                m_pending[k] = static_cast<std::uint8_t>(dest >> (8 * k));
            m_pendingCount = 4;
            m_prevByte = static_cast<std::uint8_t>(dest >> 24);
        }
        return {};
    }

private:
    static constexpr std::uint32_t kNumBitModelTotalBits = 11;
    static constexpr std::uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
    static constexpr std::uint32_t kNumMoveBits = 5;

    // Stream errors pass through; a stream that ended early becomes Truncated at the folder's
    // offset.
    Error fail(const Error &error, const char *what)
    {
        if (error.failed())
            return error;
        return Error(ErrorKind::Truncated, m_offset, std::string(what) + " ends early");
    }

    ByteSource m_main, m_call, m_jump, m_rc;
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

std::unique_ptr<Stream> makePackStream(Input &input, std::uint64_t offset, std::uint64_t size)
{
    return std::make_unique<PackStream>(input, offset, size);
}

// Bounds `source` to exactly `size` bytes, reporting Truncated when it stops short.
std::unique_ptr<Stream> makeCopyStream(std::unique_ptr<Stream> source, std::uint64_t size)
{
    return std::make_unique<SizedStream>(std::move(source), size);
}

// nullptr with `error` set when the properties are wrong or memory runs out.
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

std::unique_ptr<Stream> makePackedLzma2Stream(Input &input, std::uint64_t packOffset,
                                              std::uint64_t packSize,
                                              const std::vector<std::uint8_t> &props,
                                              std::uint64_t size, unsigned threads, Error &error)
{
    // The parallel decoder is tried only with more than one thread, a valid property byte and a
    // pack range inside the input, checked as packSize <= size - offset so the sum cannot
    // overflow.
    if (threads > 1 && props.size() == 1 && props[0] <= 40 && packOffset <= input.size() &&
        packSize <= input.size() - packOffset) {
        auto parallel = std::make_unique<ParallelLzma2Stream>(input, packOffset, packSize, props[0],
                                                              size, threads);
        // When the stream is one job or no worker starts, the parallel object is dropped and the
        // serial decoder is built instead.
        if (parallel->severalJobs() && parallel->startWorkers()) {
            error = {};
            return parallel;
        }
    }
    return makeLzma2Stream(makePackStream(input, packOffset, packSize), props, size, packOffset,
                           error);
}

// Builds a stream that lends its output in place: the LZMA ones from their dictionary, Copy from a
// 1 MiB buffer.
std::unique_ptr<ViewStream> makeViewStream(Input &input, PackedMethod method,
                                           const std::vector<std::uint8_t> &props,
                                           std::uint64_t packOffset, std::uint64_t packSize,
                                           std::uint64_t size, Error &error)
{
    error = {};
    auto pack = makePackStream(input, packOffset, packSize);
    switch (method) {
    case PackedMethod::Copy: {
        auto stream = std::make_unique<CopyView>(std::move(pack), size);
        if (!stream->valid())
            error = Error(ErrorKind::OutOfMemory, packOffset, "out of memory");
        return error.failed() ? nullptr : std::move(stream);
    }
    case PackedMethod::Lzma: {
        auto stream = std::make_unique<LzmaStream>(std::move(pack), size, packOffset);
        error = stream->init(props);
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

std::unique_ptr<Stream> makeReadAheadStream(std::unique_ptr<Stream> source)
{
    auto ahead = std::make_unique<ReadAheadStream>(std::move(source));
    // Without a thread the source itself is returned, so reading still works, only without reading
    // ahead.
    if (!ahead->start())
        return ahead->release();
    return ahead;
}

std::unique_ptr<Stream> makeFilterStream(std::unique_ptr<Stream> source,
                                         std::unique_ptr<Filter> filter, std::uint64_t size)
{
    // The size check sits outside the filter, so a filtered stream that stops early is Truncated.
    return std::make_unique<SizedStream>(
        std::make_unique<FilterStream>(std::move(source), std::move(filter)), size);
}

std::unique_ptr<Stream> makeBcj2Stream(std::unique_ptr<Stream> main, std::unique_ptr<Stream> call,
                                       std::unique_ptr<Stream> jump, std::unique_ptr<Stream> rc,
                                       std::uint64_t size, std::uint64_t offset)
{
    return std::make_unique<SizedStream>(
        std::make_unique<Bcj2Stream>(std::move(main), std::move(call), std::move(jump),
                                     std::move(rc), size, offset),
        size);
}

// The dictionary size is bytes 1 to 4 of the LZMA properties, little-endian: {0x5D, 0, 0, 0, 1}
// gives 16 MiB; any other property length gives 0.
std::uint64_t lzmaDictionarySize(const std::vector<std::uint8_t> &props)
{
    if (props.size() != 5)
        return 0;
    return static_cast<std::uint64_t>(props[1]) | static_cast<std::uint64_t>(props[2]) << 8 |
           static_cast<std::uint64_t>(props[3]) << 16 | static_cast<std::uint64_t>(props[4]) << 24;
}

std::uint64_t lzma2DictionarySize(const std::vector<std::uint8_t> &props)
{
    // 0 for a property byte that is missing or above 40.
    if (props.size() != 1 || props[0] > 40)
        return 0;
    return lzma2Dictionary(props[0]);
}

} // namespace quillon::sevenzip::detail
