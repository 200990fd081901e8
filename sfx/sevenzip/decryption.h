// Internal: 7z's AES-256 coder. 7-Zip puts one AES coder (CBC, a key
// derived from the password) over each packed stream of an encrypted folder.
// The reader takes those coders out of the folder before anything else looks
// at it: the coder above each one then reads its packed stream straight from
// a DecryptingInput, which decrypts the stream's bytes wherever they are
// read. So every decoding path (serial, LZMA2 blocks side by side, folders
// written in place) works on encrypted folders unchanged.
#pragma once

#include "aeskey.h"
#include "archivemodel.h"
#include "bytereader.h"
#include "input.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::sevenzip::detail {

// What the coder's properties declare.
struct AesProps
{
    unsigned cycles = 0;
    std::vector<std::uint8_t> salt;
    std::array<std::uint8_t, 16> iv{}; // zero-padded
};

// Malformed: sizes that do not add up; LimitExceeded: a cycle power above
// kAesMaxCycles (other than kAesCyclesNoHash).
Error parseAesProps(const std::vector<std::uint8_t> &props, AesProps &out, std::uint64_t where);

// The archive's input with the encrypted packed streams decrypted: a read
// inside an encrypted range gives its plain bytes, any other read the
// input's own. Reads may come from several threads at once.
class DecryptingInput : public Input
{
public:
    explicit DecryptingInput(Input &input);
    ~DecryptingInput() override;
    DecryptingInput(const DecryptingInput &) = delete;
    DecryptingInput &operator=(const DecryptingInput &) = delete;

    std::uint64_t size() const override { return m_input.size(); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t count) override;

    // The key for `props`: the one given when its salt and power match, else
    // derived from the password once per salt and power. NoKey when neither
    // serves.
    Error keyFor(const ArchiveKey &given, const AesProps &props, std::size_t &key,
                 std::uint64_t where);
    // [offset, offset + size) is encrypted (size a multiple of 16) with
    // `key` and `iv`. Ranges must not overlap.
    void addRange(std::uint64_t offset, std::uint64_t size, const std::array<std::uint8_t, 16> &iv,
                  std::size_t key);
    void clearRanges() { m_ranges.clear(); }

private:
    struct Key;
    struct Range
    {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::array<std::uint8_t, 16> iv{};
        std::size_t key = 0;
    };
    bool decrypt(const Range &range, std::uint64_t offset, std::uint8_t *out, std::size_t count);

    Input &m_input;
    std::vector<std::unique_ptr<Key>> m_keys;
    std::vector<Range> m_ranges; // by offset
};

// Takes the AES coders out of `f` (see above): each must read a packed
// stream and feed another coder, or be the folder's only coder (which
// becomes a Copy coder); when a folder has one, every packed stream is read
// through one. The packed streams' sizes in `packSizes` become their plain
// sizes, and their ranges are added to `input`, with keys from `given`.
// `f.firstPack` and `packOffsets` must be set.
Error removeAesCoders(Folder &f, std::vector<std::uint64_t> &packSizes,
                      const std::vector<std::uint64_t> &packOffsets, DecryptingInput &input,
                      const ArchiveKey &given, std::uint64_t where);

// True when the folder has an AES coder.
bool hasAesCoder(const Folder &f);

} // namespace quillon::sevenzip::detail
