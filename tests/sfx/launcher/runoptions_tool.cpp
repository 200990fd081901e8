// Test tool: writes an output's run options as the packer does, so the
// launcher tests can make encrypted outputs from the module they test.
//
//   qsfx-runoptions record OUT [--encrypt PASSWORD [--key-of PASSWORD2]
//                               [--cycles N] [--no-key]] [--keep-extracted]
//       the record (runoptions.h); the key is PASSWORD2's (default PASSWORD)
//       for no salt and 2^N rounds (default 19), as 7-Zip's encoder uses.
//   qsfx-runoptions add MODULE RECORD OUT
//       MODULE with RECORD as its resource RT_RCDATA 0x5152, language 0,
//       written with our PE writer.
#include "aeskey.h"
#include "peimage.h"
#include "pewriter.h"
#include "runoptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace quillon;

int fail(const std::string &message)
{
    std::fprintf(stderr, "qsfx-runoptions: %s\n", message.c_str());
    return 1;
}

bool writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::u16string ascii(const char *text)
{
    return std::u16string(text, text + std::strlen(text));
}

int record(int argc, char **argv)
{
    RunOptions options;
    const char *keyOf = nullptr;
    unsigned cycles = sevenzip::kAesDefaultCycles;
    bool withKey = true;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--encrypt" && hasValue) {
            options.flags |= RunFlagEncrypted;
            options.password = ascii(argv[++i]);
        } else if (arg == "--key-of" && hasValue) {
            keyOf = argv[++i];
        } else if (arg == "--cycles" && hasValue) {
            cycles = unsigned(std::atoi(argv[++i]));
        } else if (arg == "--no-key") {
            withKey = false;
        } else if (arg == "--keep-extracted") {
            options.flags |= RunFlagKeepExtracted;
        } else {
            return fail("unknown argument " + arg);
        }
    }
    if (options.encrypted() && withKey) {
        std::array<std::uint8_t, sevenzip::kAesKeySize> key{};
        if (!sevenzip::deriveAesKey(keyOf ? ascii(keyOf) : options.password, nullptr, 0, cycles,
                                    key))
            return fail("cannot derive the key");
        options.keyCycles = static_cast<std::uint8_t>(cycles);
        options.key.assign(key.begin(), key.end());
    } else if (options.encrypted()) {
        // The record always carries a key: one for a power no archive uses.
        options.keyCycles = 0;
        options.key.assign(sevenzip::kAesKeySize, 0);
    }
    const std::vector<std::uint8_t> bytes = encodeRunOptions(options);
    if (bytes.empty())
        return fail("cannot encode the run options");
    return writeFile(argv[2], bytes) ? 0 : fail("cannot write the record");
}

int add(char **argv)
{
    std::vector<std::uint8_t> module;
    pe::PeImage image;
    Error error = pe::loadPeFile(argv[2], module, image);
    if (error.failed())
        return fail("cannot read the module: " + error.message());
    std::ifstream in(argv[3], std::ios::binary);
    pe::Resource resource;
    resource.type = pe::ResId::fromId(kRunOptionsType);
    resource.name = pe::ResId::fromId(kRunOptionsName);
    resource.language = 0;
    resource.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.eof() && !in)
        return fail("cannot read the record");
    std::vector<pe::Resource> resources = image.resources;
    pe::upsertResource(resources, std::move(resource));
    std::vector<std::uint8_t> out;
    const pe::WriteResult result = pe::rebuildResources(module, image, resources, out);
    if (result.error.failed())
        return fail("cannot write the resource: " + result.error.message());
    return writeFile(argv[4], out) ? 0 : fail("cannot write the output");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "record") == 0)
        return record(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "add") == 0)
        return add(argv);
    std::fputs("usage: qsfx-runoptions record OUT [--encrypt P [--key-of P2] [--cycles N] "
               "[--no-key]] [--keep-extracted]\n"
               "       qsfx-runoptions add MODULE RECORD OUT\n",
               stderr);
    return 2;
}
