// Internal: what an open Archive holds, and the steps of opening and
// extracting: opening and extraction in sevenzip.cpp, file records in
// fileinfo.cpp, folder layouts and their decoding streams in foldergraph.cpp.
#pragma once

#include "archivemodel.h"
#include "decoder.h"
#include "decryption.h"
#include "delivery.h"
#include "headerparser.h"
#include "sevenzip.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::sevenzip {

struct Archive::State
{
    // The archive's input; a DecryptingInput over it once a folder is encrypted.
    Input *input = nullptr;
    std::unique_ptr<detail::DecryptingInput> decrypting;
    Options options;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t totalSize = 0;
    detail::StreamsInfo streams;
    std::vector<Entry> entries;
    std::vector<detail::FileRecord> records;
    bool opened = false;

    // Opening (sevenzip.cpp).
    Error open(Input &in, std::uint64_t offset, const Options &opts);
    Error placePacks(detail::StreamsInfo &s, std::uint64_t packLimit, std::uint64_t where);
    Error removeEncryption(detail::StreamsInfo &s, detail::Folder &f, std::uint64_t where);
    Error decodeHeader(ByteReader &r, std::vector<std::uint8_t> &out);
    Error parseHeader(ByteReader &r);
    // File records (fileinfo.cpp).
    Error parseFiles(detail::HeaderParser &p);
    // Folder layouts and the streams that decode them (foldergraph.cpp).
    Error checkFolder(const detail::Folder &f, const std::vector<std::uint64_t> &packSizes,
                      std::uint64_t where);
    // `packs` holds the packed streams `f` reads: the archive's own, or an
    // encoded header's.
    Error buildStream(const detail::StreamsInfo &packs, const detail::Folder &f, std::uint32_t out,
                      std::unique_ptr<detail::Stream> &stream, int depth);
    Error folderStream(const detail::StreamsInfo &packs, const detail::Folder &f,
                       std::unique_ptr<detail::Stream> &stream);
    unsigned decoderThreads(const std::vector<std::uint8_t> &props, std::uint64_t size) const;
    // Extraction (sevenzip.cpp).
    Error extract(Sink &sink);
    Error extractInPlace(Sink &sink, bool &used);
    Error decodeInto(detail::Delivery &out);
};

} // namespace quillon::sevenzip
