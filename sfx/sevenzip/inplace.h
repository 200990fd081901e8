// Internal: extraction into a sink that writes in place (Sink::writesInPlace).
// The folders are cut into jobs, whole folders and the blocks of LZMA2
// streams without a filter over them, that depend on nothing before them;
// threads take the jobs in archive order, the filtered folders first, each
// decoding into its own dictionary and writing the output straight into the
// files it covers. A file's CRC is combined from the CRCs of its pieces once
// all are written; files are moved into place in archive order, so a damaged
// stream leaves what the serial extraction would: every entry before the
// damage finished, none after it.
#pragma once

#include "decoder.h"
#include "types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::sevenzip::detail {

// A folder of one coder reading one packed stream.
struct InPlaceFolder
{
    PackedMethod method = PackedMethod::Copy;
    std::vector<std::uint8_t> props;
    std::uint64_t packOffset = 0;
    std::uint64_t packSize = 0;
    std::uint64_t unpackSize = 0;
    bool checkCrc = false; // the folder's own CRC, compared after its last file
    std::uint32_t crc = 0;
    // A branch filter (or Delta) over the coder, whose output is then
    // `codedSize` bytes: the folder is one job, the filter running in order
    // behind the coder's LZMA2 blocks, decoded on up to `codedThreads` threads.
    bool filtered = false;
    FilterKind filter = FilterKind::X86;
    unsigned deltaDistance = 1;
    std::uint64_t codedSize = 0;
    unsigned codedThreads = 1;
};

// Where an entry's data is: its folder (kNoFolder: it has none) and offset.
struct InPlaceSlot
{
    static constexpr std::size_t kNoFolder = SIZE_MAX;
    std::size_t folder = kNoFolder;
    std::uint64_t offset = 0;
};

class InPlaceExtraction
{
public:
    // `entries` and `slots` in archive order; the data of each folder's
    // entries follows one another from offset 0.
    InPlaceExtraction(Input &input, const std::vector<Entry> &entries,
                      const std::vector<InPlaceSlot> &slots,
                      const std::vector<InPlaceFolder> &folders, Sink &sink);
    ~InPlaceExtraction();
    InPlaceExtraction(const InPlaceExtraction &) = delete;
    InPlaceExtraction &operator=(const InPlaceExtraction &) = delete;

    // Cuts the folders into jobs; how many there are.
    std::size_t plan();
    // Extracts on `threads` threads, the calling one among them.
    Error run(unsigned threads);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillon::sevenzip::detail
