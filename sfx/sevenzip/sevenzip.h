// Streaming 7z reader used by the self-extractor module and quillon-unpack.
// Plain C++ (no Qt, no exceptions across this interface); builds for the host
// and, with mingw-w64, for Windows.
#pragma once

#include "bytereader.h"
#include "input.h"
#include "types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::sevenzip {

class Archive
{
public:
    // Parses the archive that starts at `offset` in `input`: start header
    // (its CRC checked), next header (encoded headers decoded), folders,
    // substreams and file records. Every coder is checked to be supported
    // and every name to be safe before this returns success.
    Error open(Input &input, std::uint64_t offset = 0, const Options &options = {});

    const std::vector<Entry> &entries() const;
    std::uint64_t totalUnpackSize() const;
    // The end of the archive (start offset + 32 + next header offset + size).
    std::uint64_t archiveEnd() const;

    // Decodes every file in archive order into `sink`, verifying CRCs.
    // A CRC mismatch ends with ErrorKind::CrcMismatch after endFile was NOT
    // called for the bad file.
    Error extract(Sink &sink);

    Archive();
    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillon::sevenzip
