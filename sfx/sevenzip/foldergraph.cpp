#include "archivestate.h"

#include "threads.h"

#include <algorithm>

namespace quillon::sevenzip {

using namespace detail;

namespace {

// Every out stream but one bound once, every in stream bound or packed once.
bool streamsBoundOnce(const Folder &f)
{
    for (const auto &c : f.coders)
        if (c.numOut != 1 || c.numIn != (c.method == kBcj2 ? 4u : 1u))
            return false;
    if (f.packed.size() + f.binds.size() != f.numIn)
        return false;
    std::vector<int> outUse(f.numOut, 0), inUse(f.numIn, 0);
    for (const auto &b : f.binds) {
        ++outUse[b.out];
        ++inUse[b.in];
    }
    for (auto p : f.packed)
        ++inUse[p];
    int unbound = 0;
    for (std::uint32_t i = 0; i < f.numOut; ++i) {
        if (outUse[i] > 1)
            return false;
        if (outUse[i] == 0)
            ++unbound;
    }
    return unbound == 1 && std::all_of(inUse.begin(), inUse.end(), [](int n) { return n == 1; });
}

// The coders as a graph from the top one down to the packed streams; each
// coder has one out stream (streamsBoundOnce).
class CoderGraph
{
public:
    explicit CoderGraph(const Folder &f) : m_f(f), m_reached(f.coders.size(), false)
    {
        std::uint32_t ins = 0;
        for (const auto &c : f.coders) {
            m_inStart.push_back(ins);
            ins += c.numIn;
        }
    }

    // Every coder reached once from the top, in one of the layouts we decode.
    bool decodable()
    {
        const std::size_t top = m_f.mainOut;
        const Coder &coder = m_f.coders[top];
        reach(top);
        FilterKind kind;
        if (isMainMethod(coder.method)) {
            if (m_f.coders.size() != 1)
                return false;
        } else if (filterKindOf(coder.method, kind)) {
            if (!fedByMain(m_inStart[top], false))
                return false;
        } else {
            // BCJ2: main, call, jump and range coder streams.
            for (std::uint32_t j = 0; j < 4; ++j) {
                const std::uint32_t in = m_inStart[top] + j;
                if (feeder(in) != SIZE_MAX && !fedByMain(in, true))
                    return false;
            }
        }
        return std::find(m_reached.begin(), m_reached.end(), false) == m_reached.end();
    }

    // The coder whose output feeds in stream `in`, or SIZE_MAX when it is packed.
    std::size_t feeder(std::uint32_t in) const
    {
        for (const auto &b : m_f.binds)
            if (b.in == in)
                return b.out;
        return SIZE_MAX;
    }
    std::uint32_t inStart(std::size_t coder) const { return m_inStart[coder]; }

private:
    bool reach(std::size_t c)
    {
        const bool first = !m_reached[c];
        m_reached[c] = true;
        return first;
    }

    // Copy coders hand their input on unchanged: a chain of them over a
    // coder reads as that coder, as long as the decoder goes that deep (four
    // coders below the top one). `depth` is that of coder `c`.
    std::size_t skipCopies(std::size_t c, int &depth)
    {
        while (c != SIZE_MAX && m_f.coders[c].method == kCopy && feeder(m_inStart[c]) != SIZE_MAX &&
               depth < 4) {
            if (!reach(c))
                return SIZE_MAX;
            c = feeder(m_inStart[c]);
            ++depth;
        }
        return c;
    }

    // True when in stream `in` is read through a main coder over a packed
    // stream, or (with `filterOk`) through a filter over such a coder, each
    // perhaps through Copy coders.
    bool fedByMain(std::uint32_t in, bool filterOk)
    {
        int depth = 1;
        std::size_t c = skipCopies(feeder(in), depth);
        FilterKind kind;
        if (c != SIZE_MAX && filterOk && filterKindOf(m_f.coders[c].method, kind)) {
            if (!reach(c) || depth == 4)
                return false;
            ++depth;
            c = skipCopies(feeder(m_inStart[c]), depth);
        }
        return c != SIZE_MAX && reach(c) && isMainMethod(m_f.coders[c].method) &&
               feeder(m_inStart[c]) == SIZE_MAX;
    }

    const Folder &m_f;
    std::vector<std::uint32_t> m_inStart; // each coder's first in stream
    std::vector<bool> m_reached;
};

// Properties and sizes of each coder.
Error checkCoderProperties(const Folder &f, std::uint64_t maxDictionary, std::uint64_t where)
{
    std::uint32_t outIndex = 0;
    for (const auto &c : f.coders) {
        const std::uint64_t size = f.unpackSizes[outIndex];
        outIndex += c.numOut;
        FilterKind kind;
        if (c.method == kLzma) {
            if (c.props.size() != 5 || c.props[0] >= 9 * 5 * 5)
                return Error(ErrorKind::Malformed, where, "LZMA properties");
            if (std::min(lzmaDictionarySize(c.props), size) > maxDictionary)
                return Error(ErrorKind::LimitExceeded, where, "LZMA dictionary too large");
        } else if (c.method == kLzma2) {
            if (c.props.size() != 1 || c.props[0] > 40)
                return Error(ErrorKind::Malformed, where, "LZMA2 properties");
            if (std::min(lzma2DictionarySize(c.props), size) > maxDictionary)
                return Error(ErrorKind::LimitExceeded, where, "LZMA2 dictionary too large");
        } else if (c.method == kDelta) {
            if (c.props.size() != 1)
                return Error(ErrorKind::Malformed, where, "Delta properties");
        } else if (filterKindOf(c.method, kind)) {
            const bool zeroStart = c.props.size() == 4 && c.props[0] == 0 && c.props[1] == 0 &&
                                   c.props[2] == 0 && c.props[3] == 0;
            if (!c.props.empty() && !zeroStart)
                return Error(ErrorKind::Unsupported, where, "filter start offset");
        } else if (!c.props.empty()) {
            return Error(ErrorKind::Malformed, where, "coder properties");
        }
    }
    return {};
}

// Every byte of BCJ2's main, call and jump streams ends up in its output.
bool bcj2SizesFit(const Folder &f, const CoderGraph &graph,
                  const std::vector<std::uint64_t> &packSizes)
{
    std::uint64_t inputs = 0;
    for (std::uint32_t j = 0; j < 3; ++j) {
        const std::uint32_t in = graph.inStart(f.mainOut) + j;
        const std::size_t c = graph.feeder(in);
        std::uint64_t size = 0;
        if (c != SIZE_MAX) {
            size = f.unpackSizes[c];
        } else {
            const auto pos = static_cast<std::size_t>(
                std::find(f.packed.begin(), f.packed.end(), in) - f.packed.begin());
            size = packSizes[f.firstPack + pos];
        }
        if (size > f.unpackSize() - inputs)
            return false;
        inputs += size;
    }
    return true;
}

} // namespace

// The layouts we decode: one main coder (Copy, LZMA, LZMA2); a filter over a
// main coder; BCJ2 on top, each of its four inputs packed as it is or read
// through a main coder, or a filter over one; Copy coders between them.
// Checked before anything is decoded: every stream bound or packed once,
// every coder reached once from the top (no cycles), five coders deep at most.
Error Archive::State::checkFolder(const Folder &f, const std::vector<std::uint64_t> &packSizes,
                                  std::uint64_t where)
{
    bool hasBcj2 = false;
    for (const auto &c : f.coders) {
        FilterKind kind;
        if (!isMainMethod(c.method) && !filterKindOf(c.method, kind) && c.method != kBcj2)
            return Error(ErrorKind::Unsupported, where,
                         "compression method " + methodName(c.method));
        hasBcj2 = hasBcj2 || c.method == kBcj2;
    }
    const Error badLayout(ErrorKind::Unsupported, where,
                          hasBcj2 ? "BCJ2 folder layout" : "folder layout");
    if (!streamsBoundOnce(f))
        return badLayout;
    CoderGraph graph(f);
    if (!graph.decodable())
        return badLayout;
    Error e = checkCoderProperties(f, options.maxDictionarySize, where);
    if (e.failed())
        return e;
    if (f.coders[f.mainOut].method == kBcj2 && !bcj2SizesFit(f, graph, packSizes))
        return Error(ErrorKind::Malformed, where, "BCJ2 stream sizes");
    return {};
}

Error Archive::State::buildStream(const StreamsInfo &packs, const Folder &f, std::uint32_t out,
                                  std::unique_ptr<Stream> &stream, int depth)
{
    if (depth > 4)
        return Error(ErrorKind::Malformed, 0, "folder layout");
    // Find the coder owning `out`, and its first in stream.
    std::uint32_t inStart = 0, outStart = 0;
    std::size_t ci = 0;
    for (; ci < f.coders.size(); ++ci) {
        if (out < outStart + f.coders[ci].numOut)
            break;
        inStart += f.coders[ci].numIn;
        outStart += f.coders[ci].numOut;
    }
    const Coder &c = f.coders[ci];
    std::vector<std::unique_ptr<Stream>> inputs;
    std::uint64_t firstPackOffset = 0;
    std::size_t firstPack = SIZE_MAX; // the first in stream's packed stream, when it is one
    for (std::uint32_t j = inStart; j < inStart + c.numIn; ++j) {
        auto bind = std::find_if(f.binds.begin(), f.binds.end(),
                                 [j](const BindPair &b) { return b.in == j; });
        std::unique_ptr<Stream> in;
        if (bind != f.binds.end()) {
            Error e = buildStream(packs, f, bind->out, in, depth + 1);
            if (e.failed())
                return e;
            // A filter's input decoded on a thread of its own, beside the filter.
            if (j == inStart && c.method != kCopy && c.method != kLzma && c.method != kLzma2 &&
                (options.decoderThreads ? options.decoderThreads : processorCount()) > 1)
                in = detail::makeReadAheadStream(std::move(in));
        } else {
            const auto pos = static_cast<std::size_t>(
                std::find(f.packed.begin(), f.packed.end(), j) - f.packed.begin());
            const std::size_t pack = f.firstPack + pos;
            if (j == inStart) {
                firstPackOffset = packs.packOffsets[pack];
                firstPack = pack;
            }
            in = detail::makePackStream(*input, packs.packOffsets[pack], packs.packSizes[pack]);
        }
        inputs.push_back(std::move(in));
    }
    const std::uint64_t size = f.unpackSizes[out];
    Error e;
    FilterKind kind;
    switch (c.method) {
    case kCopy:
        stream = detail::makeCopyStream(std::move(inputs[0]), size);
        break;
    case kLzma:
        stream = detail::makeLzmaStream(std::move(inputs[0]), c.props, size, firstPackOffset, e);
        break;
    case kLzma2:
        if (firstPack != SIZE_MAX)
            stream =
                detail::makePackedLzma2Stream(*input, firstPackOffset, packs.packSizes[firstPack],
                                              c.props, size, decoderThreads(c.props, size), e);
        else
            stream =
                detail::makeLzma2Stream(std::move(inputs[0]), c.props, size, firstPackOffset, e);
        break;
    case kBcj2:
        stream = detail::makeBcj2Stream(std::move(inputs[0]), std::move(inputs[1]),
                                        std::move(inputs[2]), std::move(inputs[3]), size,
                                        packs.packOffsets.empty() ? 0 : firstPackOffset);
        break;
    default:
        if (!filterKindOf(c.method, kind))
            return Error(ErrorKind::Unsupported, 0, "compression method " + methodName(c.method));
        stream = detail::makeFilterStream(
            std::move(inputs[0]),
            makeFilter(kind, kind == FilterKind::Delta ? c.props[0] + 1u : 1u), size);
        break;
    }
    if (e.failed())
        return e;
    if (!stream)
        return Error(ErrorKind::OutOfMemory, 0, "out of memory");
    return {};
}

// Threads for an LZMA2 stream: one per processor unless set, and no more
// than maxDictionarySize holds dictionaries for.
unsigned Archive::State::decoderThreads(const std::vector<std::uint8_t> &props,
                                        std::uint64_t size) const
{
    std::uint64_t threads = options.decoderThreads ? options.decoderThreads : processorCount();
    const std::uint64_t dictionary =
        std::max<std::uint64_t>(1, std::min(detail::lzma2DictionarySize(props), size));
    threads = std::min<std::uint64_t>({threads, options.maxDictionarySize / dictionary, 64});
    return static_cast<unsigned>(std::max<std::uint64_t>(threads, 1));
}

Error Archive::State::folderStream(const StreamsInfo &packs, const Folder &f,
                                   std::unique_ptr<Stream> &stream)
{
    return buildStream(packs, f, f.mainOut, stream, 0);
}

} // namespace quillon::sevenzip
