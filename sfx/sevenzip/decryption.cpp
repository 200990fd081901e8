// 7z's AES-256 coder over the LZMA SDK's AES (Aes.c; the processor's AES
// instructions through AesOpt.c where present, chosen by the SDK itself).
#include "decryption.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wpedantic"
extern "C" {
#include <Aes.h>
}
#pragma GCC diagnostic pop

namespace quillon::sevenzip::detail {
namespace {

// AES works on 16-byte blocks; the masks in decrypt that round an offset down to a block boundary
// rely on this being a power of two.
constexpr std::size_t kBlock = AES_BLOCK_SIZE;
// Decrypted through this much of the stack when the caller's buffer is not
// aligned as the SDK's code needs.
constexpr std::size_t kBounceSize = 8 << 10;

// Builds the SDK's AES tables once per process: a function-local static is initialised exactly
// once, even when several threads get here together. Each DecryptingInput calls this before any
// key is set.
void prepareAes()
{
    static const bool ready = (AesGenTables(), true);
    (void)ready;
}

// Finds the coder whose inputs include the folder-wide input index `in`: coder c owns [inStart[c],
// inStart[c] + numIn). With coders of 4 and 1 inputs, inStart is {0, 4}, so input 4 belongs to
// coder 1. UINT32_MAX when no coder owns it.
std::uint32_t inStreamOwner(const std::vector<std::uint32_t> &inStart, const Folder &f,
                            std::uint32_t in)
{
    for (std::size_t c = 0; c < f.coders.size(); ++c)
        if (in >= inStart[c] && in - inStart[c] < f.coders[c].numIn)
            return static_cast<std::uint32_t>(c);
    return UINT32_MAX;
}

} // namespace

// `out` is reset first, so a failure leaves the defaults. The low six bits of the first byte are
// the cycle power. The first byte's two top bits each add one to the salt and IV sizes, and the
// second byte's high and low nibbles add the rest.
Error parseAesProps(const std::vector<std::uint8_t> &props, AesProps &out, std::uint64_t where)
{
    out = AesProps();
    const Error bad(ErrorKind::Malformed, where, "AES properties");
    if (props.empty())
        return bad;
    const unsigned first = props[0];
    out.cycles = first & 0x3F;
    // With neither top bit set there is no salt and no IV, so only the single byte is allowed and
    // the IV stays all zero.
    if ((first & 0xC0) == 0) {
        if (props.size() != 1)
            return bad;
    } else {
        if (props.size() < 2)
            return bad;
        const unsigned second = props[1];
        // For example, first 0xD3 and second 0x2F give saltSize 1 + 2 = 3, ivSize 1 + 15 = 16 and
        // cycles 19. The properties must then be exactly 2 + 3 + 16 = 21 bytes.
        const std::size_t saltSize = ((first >> 7) & 1) + (second >> 4);
        const std::size_t ivSize = ((first >> 6) & 1) + (second & 0x0F);
        if (props.size() != 2 + saltSize + ivSize)
            return bad;
        out.salt.assign(props.begin() + 2,
                        props.begin() + 2 + static_cast<std::ptrdiff_t>(saltSize));
        // Everything after the salt is the IV. ivSize is at most 16, so it always fits, and a
        // shorter IV leaves the rest of `iv` zero.
        std::copy(props.begin() + 2 + static_cast<std::ptrdiff_t>(saltSize), props.end(),
                  out.iv.begin());
    }
    // The cycle limit is checked only once the sizes add up, so malformed properties report
    // Malformed rather than LimitExceeded.
    if (out.cycles > kAesMaxCycles && out.cycles != kAesCyclesNoHash)
        return Error(ErrorKind::LimitExceeded, where, "AES key derivation too long");
    return {};
}

// A key remembered with the cycle power and salt it was made from, so later streams with the same
// pair reuse it. The destructor wipes the round keys.
struct DecryptingInput::Key
{
    unsigned cycles = 0;
    std::vector<std::uint8_t> salt;
    // The decryption key schedule, as the SDK lays it out after the IV.
    alignas(16) UInt32 schedule[AES_NUM_IVMRK_WORDS - 4] = {};
    ~Key() { wipeSecret(schedule, sizeof schedule); }
};

DecryptingInput::DecryptingInput(Input &input) : m_input(input)
{
    prepareAes();
}

DecryptingInput::~DecryptingInput() = default;

// A cache hit returns at once. Only on a miss is the given raw key used, or the password
// derivation run, whose cost grows with the cycle power. The index returned in `key` stays valid
// for later readAt calls because m_keys is only appended to.
Error DecryptingInput::keyFor(const ArchiveKey &given, const AesProps &props, std::size_t &key,
                              std::uint64_t where)
{
    for (key = 0; key < m_keys.size(); ++key)
        if (m_keys[key]->cycles == props.cycles && m_keys[key]->salt == props.salt)
            return {};
    // The raw key lives here only until Aes_SetKey_Dec has expanded it, and is wiped right after.
    std::array<std::uint8_t, kAesKeySize> raw{};
    if (given.hasKey && given.keyCycles == props.cycles && given.keySalt == props.salt) {
        raw = given.key;
    } else if (given.password.empty()) {
        return Error(ErrorKind::NoKey, where, "AES-256 encrypted archive");
    } else if (!deriveAesKey(given.password, props.salt.data(), props.salt.size(), props.cycles,
                             raw)) {
        // A derivation that deriveAesKey refuses is reported like an excessive cycle power in
        // parseAesProps.
        return Error(ErrorKind::LimitExceeded, where, "AES key derivation too long");
    }
    auto made = std::make_unique<Key>();
    made->cycles = props.cycles;
    made->salt = props.salt;
    Aes_SetKey_Dec(made->schedule, raw.data(), kAesKeySize);
    wipeSecret(raw.data(), raw.size());
    m_keys.push_back(std::move(made));
    key = m_keys.size() - 1;
    return {};
}

// Keeps m_ranges sorted by offset: upper_bound inserts after any range with the same start.
// readAt's binary search depends on this order.
void DecryptingInput::addRange(std::uint64_t offset, std::uint64_t size,
                               const std::array<std::uint8_t, 16> &iv, std::size_t key)
{
    Range range;
    range.offset = offset;
    range.size = size;
    range.iv = iv;
    range.key = key;
    m_ranges.insert(std::upper_bound(m_ranges.begin(), m_ranges.end(), offset,
                                     [](std::uint64_t o, const Range &r) { return o < r.offset; }),
                    range);
}

// Rejects reads past the input up front, then splits the read at range edges. Take a range [100,
// 132) and 50 bytes read at 90: first 10 plain bytes from 90, then 32 decrypted bytes from 100,
// then 8 plain bytes from 132, where the search finds no range ending later.
bool DecryptingInput::readAt(std::uint64_t offset, void *buffer, std::size_t count)
{
    if (!rangeInside(offset, count, m_input.size()))
        return false;
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (count) {
        // The first range that ends after `offset` (the ranges do not overlap).
        const auto range =
            std::upper_bound(m_ranges.begin(), m_ranges.end(), offset,
                             [](std::uint64_t o, const Range &r) { return o < r.offset + r.size; });
        std::size_t n = count;
        // Outside every range, the plain read runs up to the next range's start, or to the end of
        // the request when no range follows.
        if (range == m_ranges.end() || offset < range->offset) {
            if (range != m_ranges.end())
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, range->offset - offset));
            if (!m_input.readAt(offset, out, n))
                return false;
        } else {
            // Inside a range, the decrypted piece stops at the range's end, so the rest of the
            // read is split again on the next pass.
            n = static_cast<std::size_t>(
                std::min<std::uint64_t>(n, range->offset + range->size - offset));
            if (!decrypt(*range, offset, out, n))
                return false;
        }
        offset += n;
        out += n;
        count -= n;
    }
    return true;
}

// Decrypts [offset, offset + count) of `range` into `out`: CBC decrypts any
// block from the block before it (the IV for the first one), so a read needs
// only the blocks it covers and one more. Partial blocks at either end go
// through a block of our own; the whole blocks between are read straight
// into `out` and decrypted there.
bool DecryptingInput::decrypt(const Range &range, std::uint64_t offset, std::uint8_t *out,
                              std::size_t count)
{
    // Offsets are taken relative to the range, because the block grid and the IV chain both start
    // there. `block` is `begin` rounded down to a multiple of 16.
    const std::uint64_t begin = offset - range.offset;
    const std::uint64_t end = begin + count;
    std::uint64_t block = begin & ~std::uint64_t(kBlock - 1);
    // The SDK's CBC state: the IV in the first four words, the round keys after it. Each call
    // builds its own copy, so its chaining value is private to the call.
    alignas(16) UInt32 ivAes[AES_NUM_IVMRK_WORDS];
    std::memcpy(ivAes + 4, m_keys[range.key]->schedule, sizeof m_keys[range.key]->schedule);
    bool ok = true;
    alignas(16) std::uint8_t single[2 * kBlock];
    // The first block of the range chains from the IV in the properties. Any later block chains
    // from the ciphertext of the block before it, read raw from the wrapped input.
    if (block == 0) {
        std::memcpy(ivAes, range.iv.data(), kBlock);
    } else {
        ok = m_input.readAt(range.offset + block - kBlock, ivAes, kBlock);
    }
    // A partial first block (or a read inside one block).
    if (ok && (begin != block || end - block < kBlock)) {
        ok = m_input.readAt(range.offset + block, single, kBlock);
        if (ok) {
            g_AesCbc_Decode(ivAes, single, 1);
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(end, block + kBlock) - begin);
            std::memcpy(out, single + (begin - block), take);
        }
        block += kBlock;
    }
    // Whole blocks.
    const std::uint64_t wholeEnd = end & ~std::uint64_t(kBlock - 1);
    if (ok && wholeEnd > block) {
        std::uint8_t *data = out + (block - begin);
        const auto size = static_cast<std::size_t>(wholeEnd - block);
        ok = m_input.readAt(range.offset + block, data, size);
        // The SDK decodes in place only at 16-byte alignment. Otherwise the blocks pass through
        // the aligned stack buffer in pieces of up to 8 KiB, with the IV carrying from piece to
        // piece. Each piece stays a multiple of 16 because both size and kBounceSize are.
        if (ok && reinterpret_cast<std::uintptr_t>(data) % 16 == 0) {
            g_AesCbc_Decode(ivAes, data, size / kBlock);
        } else if (ok) {
            alignas(16) std::uint8_t bounce[kBounceSize];
            for (std::size_t done = 0; done < size;) {
                const std::size_t piece = std::min(kBounceSize, size - done);
                std::memcpy(bounce, data + done, piece);
                g_AesCbc_Decode(ivAes, bounce, piece / kBlock);
                std::memcpy(data + done, bounce, piece);
                done += piece;
            }
        }
        block = wholeEnd;
    }
    // A partial last block.
    if (ok && end > block) {
        ok = m_input.readAt(range.offset + block, single, kBlock);
        if (ok) {
            g_AesCbc_Decode(ivAes, single, 1);
            std::memcpy(out + (block - begin), single, static_cast<std::size_t>(end - block));
        }
    }
    // The chaining value and the copied round keys are wiped whether or not the reads succeeded.
    wipeSecret(ivAes, sizeof ivAes);
    return ok;
}

bool hasAesCoder(const Folder &f)
{
    return std::any_of(f.coders.begin(), f.coders.end(),
                       [](const Coder &c) { return c.method == kAes; });
}

// First numbers each coder's first input and output across the folder, then checks every AES coder
// and rewires the coder it feeds to read its packed stream directly. Next it renumbers the streams
// of the coders left. Every layout error returns before `f`, `packSizes` or `input` is changed,
// and keys are derived only once the whole layout holds.
Error removeAesCoders(Folder &f, std::vector<std::uint64_t> &packSizes,
                      const std::vector<std::uint64_t> &packOffsets, DecryptingInput &input,
                      const ArchiveKey &given, std::uint64_t where)
{
    const Error badLayout(ErrorKind::Unsupported, where, "encrypted folder layout");
    // Coders with (numIn, numOut) of (4, 1) and (1, 1) give inStart {0, 4} and outStart {0, 1}.
    std::vector<std::uint32_t> inStart, outStart;
    std::uint32_t ins = 0, outs = 0;
    for (const auto &c : f.coders) {
        inStart.push_back(ins);
        outStart.push_back(outs);
        ins += c.numIn;
        outs += c.numOut;
    }
    std::vector<BindPair> binds = f.binds;
    std::vector<std::uint32_t> packed = f.packed;
    std::vector<bool> removed(f.coders.size(), false);
    // The encrypted packed streams: checked first, keyed once the layout holds.
    struct Encrypted
    {
        std::size_t pack;
        std::uint64_t plainSize;
        AesProps props;
    };
    std::vector<Encrypted> encrypted;
    for (std::size_t c = 0; c < f.coders.size(); ++c) {
        const Coder &coder = f.coders[c];
        if (coder.method != kAes)
            continue;
        const std::uint32_t in = inStart[c], out = outStart[c];
        const auto reads = std::find(packed.begin(), packed.end(), in);
        // The AES coder must have one input and one output, its input must be a packed stream, and
        // no bind may feed it, so it reads ciphertext straight from the archive.
        if (coder.numIn != 1 || coder.numOut != 1 || reads == packed.end() ||
            std::any_of(binds.begin(), binds.end(), [in](const BindPair &b) { return b.in == in; }))
            return badLayout;
        Encrypted stream;
        // The index into the archive-wide packSizes and packOffsets: the folder's first packed
        // stream plus this stream's position in f.packed.
        stream.pack = f.firstPack + static_cast<std::size_t>(reads - packed.begin());
        Error e = parseAesProps(coder.props, stream.props, where);
        if (e.failed())
            return e;
        const std::uint64_t plain = f.unpackSizes[out], cipher = packSizes[stream.pack];
        // CBC ciphertext is whole blocks holding the plain bytes plus less than one block of
        // padding. A 100-byte plain stream must be stored as exactly 112 bytes.
        if (cipher % kBlock != 0 || plain > cipher || cipher - plain >= kBlock)
            return Error(ErrorKind::Malformed, where, "encrypted stream size");
        stream.plainSize = plain;
        // What reads the coder's output reads the packed stream instead.
        const auto feeds = std::find_if(binds.begin(), binds.end(),
                                        [out](const BindPair &b) { return b.out == out; });
        // No bind reads this output, so it is the folder's own output. That is accepted only when
        // AES is the folder's sole coder, which is kept and becomes Copy below.
        if (feeds == binds.end()) {
            if (f.coders.size() != 1)
                return badLayout;
        } else {
            // The reader must be a non-AES coder, and exactly one bind may read this output. The
            // packed entry then names the reader's input, and the bind is dropped, leaving the AES
            // coder with no streams, so it is removed.
            const std::uint32_t reader = inStreamOwner(inStart, f, feeds->in);
            if (reader == UINT32_MAX || f.coders[reader].method == kAes ||
                std::count_if(binds.begin(), binds.end(),
                              [out](const BindPair &b) { return b.out == out; }) != 1)
                return badLayout;
            *reads = feeds->in;
            binds.erase(feeds);
            removed[c] = true;
        }
        encrypted.push_back(std::move(stream));
    }
    if (encrypted.empty())
        return {};
    // Each AES coder claimed one packed stream, so equal counts mean every packed stream is read
    // through an AES coder.
    if (encrypted.size() != packed.size())
        return badLayout;

    // Number what is left; an AES coder alone becomes a Copy coder.
    std::vector<std::uint32_t> inMap(ins, UINT32_MAX), outMap(outs, UINT32_MAX);
    std::vector<Coder> coders;
    std::vector<std::uint64_t> unpackSizes;
    std::uint32_t nextIn = 0, nextOut = 0;
    for (std::size_t c = 0; c < f.coders.size(); ++c) {
        if (removed[c])
            continue;
        Coder coder = f.coders[c];
        // A kept AES coder is the folder's only coder; its packed stream is already plain when
        // read through `input`, so copying it is enough.
        if (coder.method == kAes) {
            coder.method = kCopy;
            coder.props.clear();
        }
        for (std::uint32_t j = 0; j < coder.numIn; ++j)
            inMap[inStart[c] + j] = nextIn++;
        for (std::uint32_t j = 0; j < coder.numOut; ++j) {
            outMap[outStart[c] + j] = nextOut++;
            unpackSizes.push_back(f.unpackSizes[outStart[c] + j]);
        }
        coders.push_back(std::move(coder));
    }
    for (auto &b : binds) {
        b.in = inMap[b.in];
        b.out = outMap[b.out];
        if (b.in == UINT32_MAX || b.out == UINT32_MAX)
            return badLayout;
    }
    for (auto &p : packed) {
        p = inMap[p];
        if (p == UINT32_MAX)
            return badLayout;
    }
    if (outMap[f.mainOut] == UINT32_MAX)
        return badLayout;
    // Each range is registered with the ciphertext size before packSizes becomes the plain size.
    // Decryption thus covers whole blocks while decoders read only the plain length.
    for (const Encrypted &stream : encrypted) {
        std::size_t key = 0;
        const Error e = input.keyFor(given, stream.props, key, where);
        if (e.failed())
            return e;
        input.addRange(packOffsets[stream.pack], packSizes[stream.pack], stream.props.iv, key);
        packSizes[stream.pack] = stream.plainSize;
    }
    // The folder is replaced in one step only after every check and key has succeeded.
    f.mainOut = outMap[f.mainOut];
    f.coders = std::move(coders);
    f.binds = std::move(binds);
    f.packed = std::move(packed);
    f.unpackSizes = std::move(unpackSizes);
    f.numIn = nextIn;
    f.numOut = nextOut;
    return {};
}

} // namespace quillon::sevenzip::detail
