// libFuzzer target for the 7z reader: open, then extract into a sink that
// only counts, streamed or written in place. Inputs above 1 MiB are ignored.
// Encrypted inputs open with one fixed password (the seeds' encrypted
// archives are made with it), its key derived once for 7-Zip's salt and power.
#include "aeskey.h"
#include "payload.h"
#include "sevenzip.h"

#include <atomic>
#include <cstring>

namespace {

using namespace quillon::sevenzip;

class CountingSink : public Sink
{
public:
    explicit CountingSink(bool inPlace) : m_inPlace(inPlace) {}
    bool directory(const Entry &) override { return true; }
    bool beginFile(const Entry &) override { return true; }
    bool write(const std::uint8_t *, std::size_t size) override { return count(size); }
    bool endFile(const Entry &) override { return true; }

    bool writesInPlace() const override { return m_inPlace; }
    Placed *createInPlace(const Entry &) override { return new Placed; }
    bool writeInPlace(Placed &, std::uint64_t, const std::uint8_t *, std::size_t size) override
    {
        return count(size);
    }
    bool closeInPlace(Placed &, const Entry &) override { return true; }
    bool placeInPlace(Placed *file, const Entry &) override
    {
        delete file;
        return true;
    }

private:
    bool count(std::size_t size)
    {
        // Bounds the time spent per input.
        return (m_total += size) < (std::uint64_t(64) << 20);
    }
    const bool m_inPlace;
    std::atomic<std::uint64_t> m_total{0};
};

const ArchiveKey &fuzzKey()
{
    static const ArchiveKey key = [] {
        ArchiveKey k;
        k.password = u"quillon-fuzz";
        k.keyCycles = kAesDefaultCycles;
        k.hasKey = deriveAesKey(k.password, nullptr, 0, k.keyCycles, k.key);
        return k;
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    quillon::SpanInput input(data, size);
    std::uint64_t offset = 0;
    if (size >= 4 && ((data[0] == 'M' && data[1] == 'Z') ||
                      (data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F'))) {
        Payload payload;
        if (locateModulePayload(input, payload).failed())
            return 0;
        offset = payload.archiveOffset;
    }
    Options options;
    options.mapping = (size & 1) ? NameMapping::Windows : NameMapping::Host;
    options.maxDictionarySize = 16u << 20;
    options.maxHeaderSize = 16u << 20;
    // Every way through the decoders and the sink: on one thread; with LZMA2
    // blocks and the writer on threads of their own; blocks and folders side by
    // side, written in place.
    options.decoderThreads = (size & 2) ? 1 : 2;
    options.writerThread = (size & 2) == 0;
    options.key = fuzzKey();
    const bool inPlace = (size & 6) == 4;
    Archive archive;
    if (archive.open(input, offset, options).failed())
        return 0;
    CountingSink sink(inPlace);
    archive.extract(sink);
    return 0;
}
