/*
 * Reads the numbers, bit vectors and records of a 7z header from the ByteReader r into StreamsInfo
 * and Folder values. Before anything is sized by a count, the count is checked against a limit
 * drawn from the bytes still unread, so a short header cannot ask for large allocations.
 * streamsInfo is the entry point: it takes the pack, unpack and substream sections in that fixed
 * order, each optional, and supplies one substream per folder when the substream section is
 * absent. Errors carry the reader's absolute position and the parser's prefix.
 */
#include "headerparser.h"

#include <algorithm>

namespace quillon::sevenzip::detail {

Error HeaderParser::error(ErrorKind kind, const std::string &what) const
{
    // The position is where the reader stands when the error is made, after the bytes that failed.
    return Error(kind, r.absolutePos(), std::string(m_where) + what);
}

bool HeaderParser::number(std::uint64_t &value)
{
    std::uint8_t first = 0;
    if (!r.u8(first))
        return false;
    // Each leading one bit of the first byte adds a following byte, stored low byte first; the
    // first byte's bits below its first zero give the top part. Example: 0x81 0x23 reads 0x23,
    // then bit 0x40 is clear, so 0x01 lands above it to give 0x123.
    std::uint8_t mask = 0x80;
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            const std::uint64_t high = first & (mask - 1u);
            value |= high << (8 * i);
            return true;
        }
        std::uint8_t b = 0;
        if (!r.u8(b))
            return false;
        value |= static_cast<std::uint64_t>(b) << (8 * i);
        mask = static_cast<std::uint8_t>(mask >> 1);
    }
    // Reached only for a first byte of 0xFF: eight whole bytes follow and make up the value alone.
    return true;
}

Error HeaderParser::count(std::uint64_t &value, std::uint64_t limit, const char *what)
{
    if (!number(value))
        return truncated(what);
    // Callers pass limits derived from the remaining bytes, so counts that size allocations stay
    // in proportion to the header.
    if (value > limit)
        return error(ErrorKind::LimitExceeded, std::string(what) + " too large");
    return {};
}

Error HeaderParser::bits(std::uint64_t n, std::vector<bool> &out, const char *what)
{
    // Refuses before allocating: n bits need (n + 7) / 8 bytes, so 10 bits need 2.
    if ((n + 7) / 8 > r.remaining())
        return truncated(what);
    out.assign(static_cast<std::size_t>(n), false);
    std::uint8_t b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if ((i & 7) == 0 && !r.u8(b))
            return truncated(what);
        // Most significant bit first: item 8 is the top bit of the second byte.
        out[i] = (b & (0x80 >> (i & 7))) != 0;
    }
    return {};
}

Error HeaderParser::definedBits(std::uint64_t n, std::uint64_t itemSize, bool &all,
                                std::vector<bool> &out, const char *what)
{
    std::uint8_t allDefined = 0;
    if (!r.u8(allDefined))
        return truncated(what);
    all = allDefined != 0;
    out.clear();
    // When all are defined, out stays empty for callers to read as all set; only the room for n
    // items is checked, and nothing past the flag is consumed.
    if (all)
        return n > r.remaining() / itemSize ? truncated(what) : Error();
    Error e = bits(n, out, what);
    if (e.failed())
        return e;
    const auto defined = static_cast<std::uint64_t>(std::count(out.begin(), out.end(), true));
    // Checks that the defined items' values fit in what is left, without reading them.
    return defined > r.remaining() / itemSize ? truncated(what) : Error();
}

Error HeaderParser::digests(std::uint64_t n, std::vector<bool> &defined,
                            std::vector<std::uint32_t> &crcs)
{
    bool all = false;
    Error e = definedBits(n, 4, all, defined, "digests");
    if (e.failed())
        return e;
    // Expanded so callers can index defined per item in both cases.
    if (all)
        defined.assign(static_cast<std::size_t>(n), true);
    crcs.clear();
    for (std::size_t i = 0; i < defined.size(); ++i) {
        std::uint32_t crc = 0;
        if (defined[i] && !r.u32le(crc))
            return truncated("digests");
        // crcs holds only the defined items' values, in order, so callers walk it with a separate
        // index.
        if (defined[i])
            crcs.push_back(crc);
    }
    return {};
}

Error HeaderParser::expect(std::uint8_t id, const char *what)
{
    std::uint64_t v = 0;
    if (!number(v))
        return truncated(what);
    if (v != id)
        return malformed(what);
    return {};
}

Error HeaderParser::packInfo(StreamsInfo &s)
{
    std::uint64_t n = 0;
    if (!number(s.packPos))
        return truncated("pack info");
    // A packed size takes a byte at least.
    Error e = count(n, r.remaining(), "number of packed streams");
    if (e.failed())
        return e;
    s.packSizes.clear();
    bool haveSizes = false;
    for (;;) {
        std::uint64_t id = 0;
        if (!number(id))
            return truncated("pack info");
        if (id == kEnd)
            break;
        // A second kSize falls through to the malformed branch.
        if (id == kSize && !haveSizes) {
            haveSizes = true;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t size = 0;
                if (!number(size))
                    return truncated("packed sizes");
                s.packSizes.push_back(size);
            }
        } else if (id == kCrc) {
            std::vector<bool> defined;
            std::vector<std::uint32_t> crcs;
            // Packed-stream CRCs are read only to step past them and are then dropped.
            if ((e = digests(n, defined, crcs)).failed())
                return e;
        } else {
            return malformed("pack info property");
        }
    }
    // Sizes may be absent only when there are no packed streams.
    if (!haveSizes && n)
        return malformed("packed sizes missing");
    return {};
}

Error HeaderParser::folder(Folder &f)
{
    std::uint64_t numCoders = 0;
    Error e = count(numCoders, kMaxCoders, "number of coders");
    if (e.failed())
        return e;
    if (numCoders == 0)
        return malformed("folder without coders");
    f.coders.resize(static_cast<std::size_t>(numCoders));
    for (auto &c : f.coders) {
        std::uint8_t flags = 0;
        if (!r.u8(flags))
            return truncated("coder");
        // Low nibble is the id length, 0x10 announces stream counts and 0x20 properties; the top
        // two bits are refused.
        const unsigned idSize = flags & 0x0F;
        if ((flags & 0xC0) != 0 || idSize > 8)
            return error(ErrorKind::Unsupported, "coder flags");
        c.method = 0;
        for (unsigned i = 0; i < idSize; ++i) {
            std::uint8_t b = 0;
            if (!r.u8(b))
                return truncated("coder id");
            // Id bytes are big-endian: 0x12 then 0x34 give 0x1234.
            c.method = (c.method << 8) | b;
        }
        // Without this flag the coder keeps the stream counts it already holds.
        if (flags & 0x10) {
            std::uint64_t in = 0, out = 0;
            if ((e = count(in, 4, "coder streams")).failed() ||
                (e = count(out, 4, "coder streams")).failed())
                return e;
            c.numIn = static_cast<std::uint32_t>(in);
            c.numOut = static_cast<std::uint32_t>(out);
        }
        if (flags & 0x20) {
            std::uint64_t size = 0;
            // The property length is bounded by the bytes left before props is resized.
            if ((e = count(size, r.remaining(), "coder properties")).failed())
                return e;
            c.props.resize(static_cast<std::size_t>(size));
            if (!r.bytes(c.props.data(), size))
                return truncated("coder properties");
        }
        f.numIn += c.numIn;
        f.numOut += c.numOut;
    }
    if (f.numOut == 0)
        return malformed("coder without output");
    // A folder with k out streams has k - 1 bind pairs, each joining an out stream to an in
    // stream, with both indices range-checked.
    f.binds.resize(f.numOut - 1);
    for (auto &b : f.binds) {
        std::uint64_t in = 0, out = 0;
        if ((e = count(in, f.numIn - 1u, "bind pair")).failed() ||
            (e = count(out, f.numOut - 1u, "bind pair")).failed())
            return e;
        b.in = static_cast<std::uint32_t>(in);
        b.out = static_cast<std::uint32_t>(out);
    }
    if (f.numIn < f.binds.size())
        return malformed("bind pairs");
    // In streams no bind pair feeds read packed data.
    const std::size_t numPacked = f.numIn - f.binds.size();
    // With one packed stream its index is implied as the lowest in stream no bind pair names;
    // otherwise the indices are listed.
    if (numPacked == 1) {
        for (std::uint32_t i = 0; i < f.numIn; ++i)
            if (std::none_of(f.binds.begin(), f.binds.end(),
                             [i](const BindPair &b) { return b.in == i; })) {
                f.packed.push_back(i);
                break;
            }
        if (f.packed.empty())
            return malformed("packed streams");
    } else {
        for (std::size_t i = 0; i < numPacked; ++i) {
            std::uint64_t index = 0;
            if ((e = count(index, f.numIn - 1u, "packed stream index")).failed())
                return e;
            f.packed.push_back(static_cast<std::uint32_t>(index));
        }
    }
    // The main out stream is one no bind pair consumes; if several are unbound, the last one wins.
    for (std::uint32_t i = 0; i < f.numOut; ++i)
        if (std::none_of(f.binds.begin(), f.binds.end(),
                         [i](const BindPair &b) { return b.out == i; }))
            f.mainOut = i;
    return {};
}

Error HeaderParser::unpackInfo(StreamsInfo &s)
{
    Error e = expect(kFolder, "unpack info");
    if (e.failed())
        return e;
    // A folder takes three bytes at least: the coder count, the coder's
    // flags and its unpack size.
    std::uint64_t n = 0;
    if ((e = count(n, r.remaining() / 3, "number of folders")).failed())
        return e;
    std::uint8_t external = 0;
    if (!r.u8(external))
        return truncated("unpack info");
    if (external)
        return error(ErrorKind::Unsupported, "external folders");
    // Every folder reads one packed stream at least.
    if (n > s.packSizes.size())
        return malformed("more folders than packed streams");
    s.folders.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        s.folders.emplace_back();
        if ((e = folder(s.folders.back())).failed())
            return e;
    }
    if ((e = expect(kCodersUnpackSize, "unpack sizes")).failed())
        return e;
    for (auto &f : s.folders) {
        // One unpack size per out stream, in coder order.
        f.unpackSizes.resize(f.numOut);
        for (auto &size : f.unpackSizes)
            if (!number(size))
                return truncated("unpack sizes");
    }
    bool haveCrc = false;
    for (;;) {
        std::uint64_t id = 0;
        if (!number(id))
            return truncated("unpack info");
        if (id == kEnd)
            break;
        if (id != kCrc || haveCrc)
            return malformed("unpack info property");
        haveCrc = true;
        std::vector<bool> defined;
        std::vector<std::uint32_t> crcs;
        if ((e = digests(s.folders.size(), defined, crcs)).failed())
            return e;
        // crcs is compact, so m advances only over folders whose CRC is defined.
        std::size_t m = 0;
        for (std::size_t i = 0; i < s.folders.size(); ++i) {
            s.folders[i].hasCrc = defined[i];
            if (defined[i])
                s.folders[i].crc = crcs[m++];
        }
    }
    return {};
}

Error HeaderParser::subStreamsInfo(StreamsInfo &s)
{
    std::uint64_t id = 0;
    if (!number(id))
        return truncated("substreams");
    Error e;
    std::uint64_t total = 0;
    if (id == kNumUnpackStream) {
        // Each substream takes a byte for its size (but the first of its
        // folder) and, later, four bytes at least for its file's name.
        for (auto &f : s.folders) {
            if ((e = count(f.numSubstreams, r.remaining() + 1, "number of substreams")).failed())
                return e;
            total += f.numSubstreams;
            // For example, 10 bytes left and 2 folders allow 2 substreams in all.
            if (total > (r.remaining() + s.folders.size()) / 5)
                return error(ErrorKind::LimitExceeded, "number of substreams too large");
        }
        if (!number(id))
            return truncated("substreams");
    } else {
        // Without a count section, room is reserved for one substream per folder.
        total = s.folders.size();
    }
    s.subSizes.clear();
    s.subSizes.reserve(static_cast<std::size_t>(total));
    const bool haveSizes = id == kSize;
    for (const auto &f : s.folders) {
        if (f.numSubstreams == 0)
            continue;
        // A single substream needs no sizes; several need the size property.
        if (f.numSubstreams > 1 && !haveSizes)
            return malformed("substream sizes missing");
        std::uint64_t sum = 0;
        for (std::uint64_t j = 1; j < f.numSubstreams; ++j) {
            std::uint64_t size = 0;
            if (!number(size))
                return truncated("substream sizes");
            if (size > f.unpackSize() - sum)
                return malformed("substream sizes exceed the folder");
            sum += size;
            s.subSizes.push_back(size);
        }
        // The last substream takes the rest of the folder: unpack size 100 with 30 and 50 read
        // gives 30, 50 and 20.
        s.subSizes.push_back(f.unpackSize() - sum);
    }
    if (haveSizes && !number(id))
        return truncated("substreams");
    // Digests for the streams whose CRC the folder does not give.
    s.subHasCrc.clear();
    s.subCrcs.clear();
    std::uint64_t missing = 0;
    {
        std::size_t k = 0;
        for (const auto &f : s.folders) {
            // A folder with exactly one substream and a CRC of its own lends that CRC; the
            // substreams of every other folder wait for the digests below.
            if (f.numSubstreams == 1 && f.hasCrc) {
                s.setSubCrc(k, f.crc);
            } else {
                missing += f.numSubstreams;
            }
            k += static_cast<std::size_t>(f.numSubstreams);
        }
    }
    bool haveCrc = false;
    for (;;) {
        if (id == kEnd)
            break;
        if (id != kCrc || haveCrc)
            return malformed("substreams property");
        haveCrc = true;
        std::vector<bool> defined;
        std::vector<std::uint32_t> crcs;
        if ((e = digests(missing, defined, crcs)).failed())
            return e;
        // k is the substream index over all folders, m the digest item and c the next stored CRC.
        // With folders of 1 substream with CRC and 2 without, missing is 2 and the digests cover k
        // = 1 and 2.
        std::size_t k = 0, m = 0, c = 0;
        for (const auto &f : s.folders) {
            if (f.numSubstreams == 1 && f.hasCrc) {
                ++k;
                continue;
            }
            for (std::uint64_t j = 0; j < f.numSubstreams; ++j, ++k, ++m)
                if (defined[m])
                    s.setSubCrc(k, crcs[c++]);
        }
        if (!number(id))
            return truncated("substreams");
    }
    return {};
}

Error HeaderParser::streamsInfo(StreamsInfo &s)
{
    std::uint64_t id = 0;
    if (!number(id))
        return truncated("streams info");
    Error e;
    bool subDone = false;
    // Sections are optional but must come in this order; any other id before kEnd is refused.
    if (id == kPackInfo) {
        if ((e = packInfo(s)).failed())
            return e;
        if (!number(id))
            return truncated("streams info");
    }
    if (id == kUnpackInfo) {
        if ((e = unpackInfo(s)).failed())
            return e;
        if (!number(id))
            return truncated("streams info");
    }
    if (id == kSubStreamsInfo) {
        if ((e = subStreamsInfo(s)).failed())
            return e;
        subDone = true;
        if (!number(id))
            return truncated("streams info");
    }
    if (id != kEnd)
        return malformed("streams info property");
    // Without a substream section each folder is one substream of its whole unpack size, checked
    // by the folder's CRC.
    if (!subDone) {
        for (const auto &f : s.folders)
            s.subSizes.push_back(f.unpackSize());
        for (std::size_t k = 0; k < s.folders.size(); ++k)
            if (s.folders[k].hasCrc)
                s.setSubCrc(k, s.folders[k].crc);
    }
    return {};
}

} // namespace quillon::sevenzip::detail
