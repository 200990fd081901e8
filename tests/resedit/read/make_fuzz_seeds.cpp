// Writes the seed inputs of fuzz_pe and fuzz_ico into
// <dir>/fuzz_pe and <dir>/fuzz_ico (tests/fuzz-seeds in the repository):
//   make_fuzz_seeds tests/fuzz-seeds
#include <cstdio>
#include <fstream>
#include <string>

#include "iconfixtures.h"
#include "pebuilder.h"

namespace {

using testicon::Bytes;

// Builds seed inputs for two fuzz targets from fixtures made in code, then writes them under the
// directory named by the only argument. The PE seeds are two executables, PE32+ and PE32, that
// hold the same icon, icon-group and version resources. The ICO seeds are a plain one-image ICO, a
// split input and the two raw DIBs. main builds every byte array first, then chains save calls
// with &&, so the first failed write stops the rest. That failure gives exit code 1, while a wrong
// argument count gives 2. std::ofstream creates no directories, so fuzz_pe and fuzz_ico must
// already exist.
bool save(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // False when the open failed, for example because the subdirectory is missing, or when the
    // write failed.
    return bool(out);
}

testicon::Pixel checker(int x, int y)
{
    // Pixels are grouped into 4x4 cells that alternate: (5,2) gives 1+0, odd, so on; (5,5) gives
    // 1+1, even, so off.
    const bool on = (x / 4 + y / 4) % 2 != 0;
    // Off pixels get 0 in the first and fourth fields and the last flag set; the third field ramps
    // by 16 per column, 0 to 240 across 16 columns.
    return {std::uint8_t(on ? 0xff : 0), 0x80, std::uint8_t(x * 16), std::uint8_t(on ? 0xff : 0),
            !on};
}

// An 8-bit DIB with a 4-colour palette and a mask.
Bytes paletteDib(int side)
{
    // Each row of 8-bit indices is padded to a multiple of 4 bytes: side 8 stays 8, side 10
    // becomes 12.
    const std::size_t xorStride = (std::size_t(side) + 3) / 4 * 4;
    // The 1-bit mask row takes whole 32-bit words, so any side from 1 to 32 gives 4 bytes.
    const std::size_t andStride = (std::size_t(side) + 31) / 32 * 4;
    // 40-byte header, then four 4-byte palette entries, then both planes; side 8 gives
    // 40+16+(8+4)*8 = 152 bytes, with the mask left all zero.
    Bytes b(40 + 16 + (xorStride + andStride) * std::size_t(side), 0);
    testicon::put32(b, 0, 40);
    testicon::put32(b, 4, std::uint32_t(side));
    // Icon DIBs state twice the height because the colour and mask planes are counted together.
    testicon::put32(b, 8, std::uint32_t(2 * side));
    testicon::put16(b, 12, 1);
    testicon::put16(b, 14, 8);
    // The colours-used field is 4, matching the 16 palette bytes written below.
    testicon::put32(b, 32, 4);
    for (std::size_t i = 0; i < 16; ++i)
        b[40 + i] = std::uint8_t(i * 17);
    // i % 4 keeps every index inside the four palette entries.
    for (std::size_t i = 0; i < xorStride * std::size_t(side); ++i)
        b[56 + i] = std::uint8_t(i % 4);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    using quillon::pe::kRtGroupIcon;
    using quillon::pe::kRtIcon;
    const Bytes image16 = testicon::dib(16, 16, 32, checker);
    const Bytes image8 = paletteDib(8);
    // The last field of each entry, 1 and 2, ties it to the two icon resources listed below.
    const Bytes group = testicon::group({{16, 16, 0, 0, 32, 0, 1}, {8, 8, 4, 0, 8, 0, 2}});
    const std::vector<testpe::Res> resources = {
        {testpe::id(kRtIcon), testpe::id(1), 0x409, image16},
        {testpe::id(kRtIcon), testpe::id(2), 0x409, image8},
        {testpe::id(kRtGroupIcon), testpe::name("APP"), 0x409, group},
        {testpe::id(quillon::pe::kRtVersion), testpe::id(1), 0, Bytes(16, 0)},
    };
    // The same resources go into both header kinds; the second argument of build picks PE32+ when
    // true.
    bool ok = save(root + "/fuzz_pe/pe32plus.exe", testpe::build(resources, true)) &&
              save(root + "/fuzz_pe/pe32.exe", testpe::build(resources, false));

    // fuzz_ico: a plain ICO, and a split input (2-byte group length, group,
    // image pool) whose image numbers select slices of the pool.
    Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
    // Offset 14 is the size field of the single directory entry; the data offset, 22 = 6 + 16, is
    // already in the literal.
    testicon::put32(ico, 14, std::uint32_t(image16.size()));
    ico.insert(ico.end(), image16.begin(), image16.end());
    const Bytes splitGroup =
        testicon::group({{16, 16, 0, 0, 32, 0, 0x2000}, {8, 8, 4, 0, 8, 0, 0x1004}});
    // The 2-byte length is little-endian with only its low byte set, so the group must stay under
    // 256 bytes.
    Bytes split = {std::uint8_t(splitGroup.size()), 0};
    split.insert(split.end(), splitGroup.begin(), splitGroup.end());
    split.insert(split.end(), image8.begin(), image8.end());
    ok = ok && save(root + "/fuzz_ico/icon.ico", ico) && save(root + "/fuzz_ico/split", split) &&
         save(root + "/fuzz_ico/dib8.bin", image8) && save(root + "/fuzz_ico/dib32.bin", image16);
    if (!ok)
        std::fprintf(stderr, "cannot write the seeds under %s\n", root.c_str());
    return ok ? 0 : 1;
}
