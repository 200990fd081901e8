/*
 * Classifies 7z method ids: which are main coders reading packed data, which name a branch or
 * delta filter, and how any id is named in a message.
 */
#include "archivemodel.h"

namespace quillon::sevenzip::detail {

bool isMainMethod(std::uint64_t id)
{
    return id == kCopy || id == kLzma || id == kLzma2;
}

bool filterKindOf(std::uint64_t id, FilterKind &kind)
{
    // Both the short ids and the longer BCJ ids map to the same filter kind; ARM64, RISC-V and
    // Delta have only their short id here.
    switch (id) {
    case kX86:
    case kBcjX86:
        kind = FilterKind::X86;
        return true;
    case kPpc:
    case kBcjPpc:
        kind = FilterKind::Ppc;
        return true;
    case kIa64:
    case kBcjIa64:
        kind = FilterKind::Ia64;
        return true;
    case kArm:
    case kBcjArm:
        kind = FilterKind::Arm;
        return true;
    case kArmThumb:
    case kBcjArmThumb:
        kind = FilterKind::ArmThumb;
        return true;
    case kSparc:
    case kBcjSparc:
        kind = FilterKind::Sparc;
        return true;
    case kArm64:
        kind = FilterKind::Arm64;
        return true;
    case kRiscV:
        kind = FilterKind::RiscV;
        return true;
    case kDelta:
        kind = FilterKind::Delta;
        return true;
    default:
        return false;
    }
}

std::string methodName(std::uint64_t id)
{
    switch (id) {
    case 0x030401:
        return "PPMd";
    case 0x040108:
        return "Deflate";
    case 0x040109:
        return "Deflate64";
    case 0x040202:
        return "BZip2";
    case 0x06F10701:
        return "AES-256 encryption";
    case 0x020302:
        return "Swap2";
    case 0x020304:
        return "Swap4";
    case 0x030301:
        return "Alpha";
    case 0x030605:
        return "M68";
    case 0x04F71101:
        return "Zstandard";
    default:
        break;
    }
    // Other ids are printed in hex, two digits per byte, most significant first, with no leading
    // zero bytes: 0x21 gives "method 21", 0x030101 gives "method 030101", and the do-while makes 0
    // give "method 00".
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    do {
        const auto b = static_cast<unsigned>(id & 0xFF);
        text.insert(text.begin(), hex[b & 15]);
        text.insert(text.begin(), hex[b >> 4]);
        id >>= 8;
    } while (id);
    return "method " + text;
}

} // namespace quillon::sevenzip::detail
