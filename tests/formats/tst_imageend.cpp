// Where a program's image ends in its file: our Windows module (PE) and this
// test's own executable (ELF), as built, with data appended and with hostile
// or truncated headers, which must give 0 without reading out of bounds.
#include "bytereader.h"
#include "imageend.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quillon;

namespace {

int g_failures = 0;

void check(bool condition, const std::string &what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++g_failures;
    }
}

class MemoryInput : public Input
{
public:
    explicit MemoryInput(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}
    std::uint64_t size() const override { return m_data.size(); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t count) override
    {
        if (!rangeInside(offset, count, m_data.size()))
            return false;
        std::memcpy(buffer, m_data.data() + offset, count);
        return true;
    }

private:
    std::vector<std::uint8_t> m_data;
};

std::vector<std::uint8_t> readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put32(std::vector<std::uint8_t> &data, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void testImageEndOfModule()
{
    const std::vector<std::uint8_t> module = readFile(QSFX_MODULE_FILE);
    check(module.size() > 4096, "module file readable");
    if (module.size() <= 4096)
        return;
    // The module has nothing appended: its image ends at its last byte, and
    // appended data does not move that end.
    MemoryInput plain(module);
    check(imageEnd(plain) == module.size(), "PE image end == module size");
    std::vector<std::uint8_t> withPayload = module;
    withPayload.resize(module.size() + 1000, 0x5A);
    MemoryInput appended(withPayload);
    check(imageEnd(appended) == module.size(), "PE image end ignores appended data");

    // Hostile headers: the search falls back to the start, without reading
    // out of bounds.
    const std::uint32_t lfanew =
        static_cast<std::uint32_t>(module[0x3C]) | static_cast<std::uint32_t>(module[0x3D]) << 8;
    struct Mutation
    {
        const char *name;
        std::size_t at;
        std::uint32_t value;
    };
    const Mutation mutations[] = {
        {"e_lfanew past the end", 0x3C, 0xFFFFFFF0u},
        {"no PE signature", lfanew, 0x12345678u},
        {"section raw data past the end", 0, 0},
    };
    for (const auto &m : mutations) {
        std::vector<std::uint8_t> bad = module;
        if (m.at == 0) {
            // First section header: PointerToRawData far beyond the file.
            const std::uint32_t optionalSize = static_cast<std::uint32_t>(bad[lfanew + 20]) |
                                               static_cast<std::uint32_t>(bad[lfanew + 21]) << 8;
            put32(bad, lfanew + 24 + optionalSize + 20, 0x7FFFFFF0u);
        } else {
            put32(bad, m.at, m.value);
        }
        MemoryInput input(bad);
        check(imageEnd(input) == 0, std::string("hostile PE: ") + m.name);
    }
    for (const std::size_t cut : {std::size_t{2}, std::size_t{0x40}, std::size_t{lfanew + 10}}) {
        MemoryInput input(
            std::vector<std::uint8_t>(module.begin(), module.begin() + static_cast<long>(cut)));
        check(imageEnd(input) == 0, "truncated PE at " + std::to_string(cut));
    }
}

void testImageEndOfElf(const char *self)
{
    const std::vector<std::uint8_t> elf = readFile(self);
    MemoryInput plain(elf);
    check(imageEnd(plain) == elf.size(), "ELF image end == own size");
    std::vector<std::uint8_t> withPayload = elf;
    withPayload.insert(withPayload.end(), 300, 0x33);
    MemoryInput appended(withPayload);
    check(imageEnd(appended) == elf.size(), "ELF image end ignores appended data");
    std::vector<std::uint8_t> bad = elf;
    put32(bad, 0x28, 0xFFFFFF00u); // e_shoff (64-bit, low half)
    put32(bad, 0x2C, 0xFFFFFFFFu);
    MemoryInput hostile(bad);
    check(imageEnd(hostile) == 0, "hostile ELF section table offset");
    // Found by fuzz_launcher: a 32-bit ELF header cut short after e_shnum,
    // so the header itself (52 bytes) claims more than the file holds.
    std::vector<std::uint8_t> shortHeader = {0x7F, 'E', 'L', 'F', 1, 1};
    shortHeader.resize(50, 0);
    MemoryInput cut(shortHeader);
    check(imageEnd(cut) == 0, "ELF header longer than the file");
    MemoryInput other(std::vector<std::uint8_t>{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C});
    check(imageEnd(other) == 0, "neither PE nor ELF");
}

} // namespace

int main(int, char **argv)
{
    testImageEndOfModule();
    testImageEndOfElf(argv[0]);
    if (g_failures == 0)
        std::printf("all image end checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
