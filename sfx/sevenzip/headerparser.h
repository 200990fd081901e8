// Internal: reads the header's structures (numbers, bit fields, CRCs, and
// the streams info: packed streams, folders, substreams) through a
// bounds-checked reader.
#pragma once

#include "archivemodel.h"
#include "bytereader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::sevenzip::detail {

// Reads the header structures; `r` is positioned by the caller. Errors name
// the part of the header (`where`, e.g. "header: ") and the offset.
class HeaderParser
{
public:
    HeaderParser(ByteReader &reader, const char *where) : r(reader), m_where(where) {}

    Error error(ErrorKind kind, const std::string &what) const;
    Error truncated(const std::string &what) const { return error(ErrorKind::Truncated, what); }
    Error malformed(const std::string &what) const { return error(ErrorKind::Malformed, what); }

    // A 7z number: one to nine bytes, the first telling how many follow.
    bool number(std::uint64_t &value);
    // A count that must not exceed `limit` (derived from the bytes present).
    Error count(std::uint64_t &value, std::uint64_t limit, const char *what);
    Error bits(std::uint64_t n, std::vector<bool> &out, const char *what);
    // Defined bits of `n` items, each defined item followed by `itemSize`
    // bytes somewhere after: refused before allocating when the bytes
    // cannot hold them. `all` tells that every item is defined (`out` empty).
    Error definedBits(std::uint64_t n, std::uint64_t itemSize, bool &all, std::vector<bool> &out,
                      const char *what);
    // Packed streams, folders and substreams.
    Error streamsInfo(StreamsInfo &s);

    ByteReader &r;

private:
    // CRCs of `n` items; `crcs` holds those of the defined items only, in order.
    Error digests(std::uint64_t n, std::vector<bool> &defined, std::vector<std::uint32_t> &crcs);
    Error expect(std::uint8_t id, const char *what);
    Error packInfo(StreamsInfo &s);
    Error folder(Folder &f);
    Error unpackInfo(StreamsInfo &s);
    Error subStreamsInfo(StreamsInfo &s);

    const char *m_where;
};

} // namespace quillon::sevenzip::detail
