// Fuzzes what the launcher parses itself: the PE/ELF headers that give the
// end of its own image, the host launcher's run options section and the
// Windows module's subsystem, argv[0] of a
// Windows command line, ExecuteFile names, the inserts of system messages,
// the UTF-8 conversions, and the names and texts of the run locks found in
// the temporary folder, and the kept extraction's stamps and lock names.
#include "elfsection.h"
#include "kept.h"
#include "launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace quillon::sfx;
    if (size > (1u << 20))
        return 0;
    quillon::SpanInput input(data, size);
    const std::uint64_t end = quillon::imageEnd(input);
    if (end > size)
        __builtin_trap();
    bool found = false;
    std::uint64_t offset = 0, sectionSize = 0;
    if (quillon::findElfSection(input, ".quillonrun", found, offset, sectionSize).ok() && found &&
        !quillon::rangeInside(offset, sectionSize, size))
        __builtin_trap();
    quillon::sfx::peSubsystem(data, size);
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::wstring wide = quillon::utf8ToWide(text);
    const std::wstring tail = commandLineTail(wide);
    if (tail.size() > wide.size())
        __builtin_trap();
    if (quillon::utf8ToWide(quillon::wideToUtf8(wide)) != wide && sizeof(wchar_t) == 4)
        __builtin_trap(); // valid code points survive a round trip
    isSafeRelativePath(text);
    const std::string folder = runFolderOfLock(text);
    if (!folder.empty() && (!isRunFolderName(folder) || folder.size() >= text.size()))
        __builtin_trap();
    isRunLockText(text);
    const std::string kept = keptOutputOfLock(text);
    if (!kept.empty() && !isKeptOutputName(kept))
        __builtin_trap();
    KeptStamp stamp, again;
    // A stamp read back is written again as one that reads the same.
    if (decodeStamp(text, stamp) &&
        (!decodeStamp(encodeStamp(stamp), again) || again.files.size() != stamp.files.size() ||
         again.folders != stamp.folders))
        __builtin_trap();
    // Without a value every insert goes, so the text only shrinks.
    if (fillMessageInserts(wide, std::wstring()).size() > wide.size())
        __builtin_trap();
    return 0;
}
