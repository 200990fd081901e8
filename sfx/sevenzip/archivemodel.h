// Internal: the 7z header's ids and the structures the reader parses it
// into (folders of coders, packed streams, substreams, file records).
#pragma once

#include "filters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::sevenzip::detail {

// BCJ2 with each of its four inputs read through a filter over a main coder
// (encrypted: BCJ2, a main coder over three of them and an AES coder over
// each packed stream).
constexpr std::uint64_t kMaxCoders = 9;

// Property ids of the header.
enum : std::uint8_t
{
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
    kDummy = 0x19,
};

// Method ids.
enum : std::uint64_t
{
    kCopy = 0x00,
    kDelta = 0x03,
    kX86 = 0x04,
    kPpc = 0x05,
    kIa64 = 0x06,
    kArm = 0x07,
    kArmThumb = 0x08,
    kSparc = 0x09,
    kArm64 = 0x0A,
    kRiscV = 0x0B,
    kLzma2 = 0x21,
    kLzma = 0x030101,
    kBcjX86 = 0x03030103,
    kBcj2 = 0x0303011B,
    kBcjPpc = 0x03030205,
    kBcjIa64 = 0x03030401,
    kBcjArm = 0x03030501,
    kBcjArmThumb = 0x03030701,
    kBcjSparc = 0x03030805,
    kAes = 0x06F10701, // AES-256, CBC, key from SHA-256 of the password
};

// Copy, LZMA or LZMA2: a coder that reads packed data, not a filter.
bool isMainMethod(std::uint64_t id);
// The branch or delta filter a method id names.
bool filterKindOf(std::uint64_t id, FilterKind &kind);
// A method's name for messages ("PPMd"), or its id in hex.
std::string methodName(std::uint64_t id);

struct Coder
{
    std::uint64_t method = 0;
    std::uint32_t numIn = 1;
    std::uint32_t numOut = 1;
    std::vector<std::uint8_t> props;
};

struct BindPair
{
    std::uint32_t in = 0;
    std::uint32_t out = 0;
};

struct Folder
{
    std::vector<Coder> coders;
    std::vector<BindPair> binds;
    std::vector<std::uint32_t> packed; // in-stream index of each packed stream
    std::vector<std::uint64_t> unpackSizes;
    std::uint32_t numIn = 0;
    std::uint32_t numOut = 0;
    std::uint32_t mainOut = 0;
    bool hasCrc = false;
    std::uint32_t crc = 0;
    std::size_t firstPack = 0;
    std::uint64_t numSubstreams = 1;
    std::uint64_t unpackSize() const { return unpackSizes[mainOut]; }
};

struct StreamsInfo
{
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<std::uint64_t> packOffsets; // absolute
    std::vector<Folder> folders;
    std::vector<std::uint64_t> subSizes;
    std::vector<bool> subHasCrc;        // empty when no substream has a CRC
    std::vector<std::uint32_t> subCrcs; // as subHasCrc
    bool subCrc(std::size_t k, std::uint32_t &crc) const
    {
        if (k >= subHasCrc.size() || !subHasCrc[k])
            return false;
        crc = subCrcs[k];
        return true;
    }
    void setSubCrc(std::size_t k, std::uint32_t crc)
    {
        if (subHasCrc.empty()) {
            subHasCrc.assign(subSizes.size(), false);
            subCrcs.assign(subSizes.size(), 0);
        }
        subHasCrc[k] = true;
        subCrcs[k] = crc;
    }
};

struct FileRecord
{
    bool hasStream = false;
    std::size_t folder = 0;
    std::uint64_t substream = 0; // global substream index
};

} // namespace quillon::sevenzip::detail
