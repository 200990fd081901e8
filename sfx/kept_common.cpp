// Kept extraction: the policy (kept.h).
#include "kept.h"

#include "crc32.h"
#include "sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace quillon::sfx {
namespace {

// Tests ctx.trace before calling trace, so the message text, often a chain of concatenations, is
// only built when tracing is on; the do/while(false) wrapper makes the macro a single statement
// that is safe after an unbraced if.
#define QSFX_TRACE(ctx, text)                                                                      \
    do {                                                                                           \
        if ((ctx).trace)                                                                           \
            trace((ctx), (text));                                                                  \
    } while (false)

// The first line of every stamp; decodeStamp rejects text whose first line differs.
constexpr const char *kStampMagic = "quillon-sfx kept 1";
// keptLockText swaps kRunLockPrefix for this prefix, and isKeptLockText checks for it.
constexpr const char *kKeptLockPrefix = "quillon-sfx kept ";
constexpr const char *kRunLockPrefix = "quillon-sfx run ";
// 256 MiB: readText fails on a stamp larger than this instead of reading it.
constexpr std::size_t kMaxStampSize = 256u << 20;

// Two lowercase digits per byte, high nibble first: 0x3A gives "3a".
std::string hex(const std::uint8_t *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Accepts lowercase only, matching hex() and the %02x of escapePath. An empty string passes
// (all_of on an empty range), so callers check the length themselves.
bool isHex(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Paths in a stamp: control characters and '%' as %XX, so a line holds one.
std::string escapePath(const std::string &path)
{
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // A newline (0x0a) becomes "%0a" and '%' becomes "%25". Spaces stay as they are, which is
        // why encodeStamp puts the path last on its line.
        if (byte < 0x20 || c == '%') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escapePath. Fails on a '%' without two lowercase hex digits after it, e.g. a trailing
// "%4" or "%4A"; `path` is then left partly filled.
bool unescapePath(const std::string &text, std::string &path)
{
    path.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        // i + 2 must still be inside the text: for "%41" (size 3) i + 2 = 2 passes, for "%4" (size
        // 2) it does not.
        if (i + 2 >= text.size() || !isHex(text.substr(i + 1, 2)))
            return false;
        path += static_cast<char>(std::stoul(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

bool parseNumber(const std::string &text, std::uint64_t &value)
{
    // 20 digits at most, the length of UINT64_MAX; leading zeros are accepted.
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = 0;
    for (const char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit stays within UINT64_MAX exactly when value <= (UINT64_MAX - digit) /
        // 10, so "18446744073709551616" fails on its last digit instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// "a/b/c" gives "a/b" and "c" gives "", the key of the root folder; loops over parents stop once
// they reach "".
std::string parentOf(const std::string &relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

#ifdef _WIN32
std::string display(const NativeString &path)
{
    // Drops the four-character "\\?\" prefix of extended-length paths so that messages show the
    // ordinary path.
    return wideToUtf8(path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path);
}
NativeString native(const std::string &text)
{
    return utf8ToWide(text);
}
#else
// On POSIX both conversions return their argument by reference, so the result lives only as long
// as that argument does.
const std::string &display(const NativeString &path)
{
    return path;
}
const std::string &native(const std::string &text)
{
    return text;
}
#endif

// The stamp of the archive's files as `folder` holds them now, and of
// every folder they are in.
KeptStamp stampOf(const std::string &identity, const std::vector<sevenzip::Entry> &entries,
                  const NativeString &folder)
{
    // Lists the whole folder once, then looks each archive entry up in that listing rather than
    // querying the disk per entry.
    KeptStamp stamp;
    stamp.identity = identity;
    std::map<std::string, platform::PathState> found;
    platform::listTree(folder, found);
    // The root is keyed "", the parent parentOf gives for top-level files, so missingFiles can
    // check them.
    stamp.folders[""] = platform::pathState(folder).time;
    for (const auto &entry : entries) {
        const auto it = found.find(entry.path);
        if (it == found.end())
            continue;
        if (entry.isDirectory) {
            stamp.folders[entry.path] = it->second.time;
            continue;
        }
        // A path the archive holds as a file but that is now a folder or link gets no record.
        if (it->second.kind != platform::PathState::Kind::File)
            continue;
        stamp.files[entry.path] = {it->second.size, it->second.time};
        // Records every folder above the file that still exists, including folders the archive
        // does not list as entries.
        for (std::string parent = parentOf(entry.path); !parent.empty();
             parent = parentOf(parent)) {
            const auto dir = found.find(parent);
            if (dir != found.end())
                stamp.folders[parent] = dir->second.time;
        }
    }
    return stamp;
}

#ifdef _WIN32
// The unit of PathState::time on each platform; programFiles uses it as its one-second tolerance.
constexpr std::uint64_t kTimeUnitsPerSecond = 10000000; // FILETIME
#else
constexpr std::uint64_t kTimeUnitsPerSecond = 1000000000; // ns since 1970
#endif

// An archive's time (FILETIME) as pathState() gives it.
std::uint64_t fromArchiveTime(std::uint64_t time)
{
#ifdef _WIN32
    return time;
#else
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
    // The archive gives 100 ns ticks since 1601; kUnixEpoch is that count at 1970. Subtracting it
    // and multiplying by 100 gives ns since 1970: kUnixEpoch + 10,000,000 becomes 1,000,000,000
    // (one second). Earlier times become 0.
    return time < kUnixEpoch ? 0 : (time - kUnixEpoch) * 100;
#endif
}

// The stamp of a fresh extraction into `folder`, from the archive: each
// file as the sink wrote it (its size, and the archive's time where it has
// one), each folder's time as it is now. Spares listing every file.
KeptStamp stampOfExtraction(const std::string &identity,
                            const std::vector<sevenzip::Entry> &entries, const NativeString &folder)
{
    KeptStamp stamp;
    stamp.identity = identity;
    // Starts with "", so the root folder's time is always looked up.
    std::set<std::string> folders{std::string()};
    for (const auto &entry : entries) {
        if (entry.isDirectory) {
            folders.insert(entry.path);
            continue;
        }
        // A symbolic link the host's sink made is no file to keep.
        constexpr std::uint32_t kUnixExtension = 0x8000, kTypeMask = 0170000, kLink = 0120000;
        // When bit 0x8000 is set, the high 16 bits hold a Unix st_mode; 0170000 is its type mask
        // and 0120000 the symbolic link type.
        if (entry.hasAttributes && (entry.attributes & kUnixExtension) &&
            ((entry.attributes >> 16) & kTypeMask) == kLink)
            continue;
        // Size and time come from the entry, not from the disk, so a file that has an archive time
        // costs no lookup.
        KeptStamp::File file{entry.size, fromArchiveTime(entry.modificationTime)};
        // Without an archive time the record is what the disk holds; a path that is not a regular
        // file there gets no record.
        if (!entry.hasModificationTime) {
            const auto state = platform::pathState(platform::childOf(folder, entry.path));
            if (state.kind != platform::PathState::Kind::File)
                continue;
            file = {state.size, state.time};
        }
        stamp.files[entry.path] = file;
        for (std::string parent = parentOf(entry.path); !parent.empty(); parent = parentOf(parent))
            folders.insert(parent);
    }
    // Each folder is looked up once, however many files it holds; one that is not a folder on disk
    // gets no record.
    for (const auto &path : folders) {
        const auto state = platform::pathState(platform::childOf(folder, path));
        if (state.kind == platform::PathState::Kind::Folder)
            stamp.folders[path] = state.time;
    }
    return stamp;
}

// The stamp's files that are missing from `folder`. A folder whose time is
// the stamp's has had no entry added or removed: its files are not looked at.
std::vector<std::string> missingFiles(const KeptStamp &stamp, const NativeString &folder)
{
    std::set<std::string> changedFolders;
    for (const auto &[path, time] : stamp.folders) {
        const auto state = platform::pathState(platform::childOf(folder, path));
        // A folder counts as changed when it is gone, is no longer a folder, or its time differs
        // from the recorded one.
        if (state.kind != platform::PathState::Kind::Folder || state.time != time)
            changedFolders.insert(path);
    }
    std::vector<std::string> missing;
    for (const auto &entry : stamp.files) {
        // Only the direct parent is tested: "bin/app" is looked up only when "bin" changed. A file
        // whose parent has no record is never looked up.
        if (!changedFolders.count(parentOf(entry.first)))
            continue;
        const auto state = platform::pathState(platform::childOf(folder, entry.first));
        if (state.kind != platform::PathState::Kind::File)
            missing.push_back(entry.first);
    }
    return missing;
}

// Files the program changed or created in `folder`, by its stamp.
std::vector<std::string> programFiles(const KeptStamp &stamp, const NativeString &folder)
{
    std::map<std::string, platform::PathState> found;
    platform::listTree(folder, found);
    std::vector<std::string> files;
    for (const auto &[path, state] : found) {
        if (state.kind != platform::PathState::Kind::File)
            continue;
        // Within a second of the time recorded: a file system that keeps
        // times coarser than the archive's, not a change by the program.
        const auto it = stamp.files.find(path);
        const auto near = [](std::uint64_t a, std::uint64_t b) {
            return (a > b ? a - b : b - a) < kTimeUnitsPerSecond;
        };
        // Reports a file the stamp does not list, or one with another size, or one whose time is a
        // second or more away. On POSIX a record of 5,000,000,000 against 5,900,000,000 on disk
        // differs by 0.9 s and counts as unchanged. Recorded files the program deleted are not
        // reported.
        if (it == stamp.files.end() || it->second.size != state.size ||
            !near(it->second.time, state.time))
            files.push_back(path);
    }
    return files;
}

// The version started last, as `output`'s "last" names it; empty when none.
std::string lastVersion(const NativeString &output)
{
    std::string last;
    // Reads at most 64 bytes; a missing or larger file means no last version.
    if (!platform::readText(platform::childOf(output, "last"), last, 64))
        return {};
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r'))
        last.pop_back();
    // Only a 16-digit lowercase hex name, the form of m_version, counts; anything else is treated
    // as no last version.
    return last.size() == 16 && isHex(last) ? last : std::string();
}

// Prepares the version folder for one start while holding the output folder's lock exclusively;
// run() is the one entry point, and the private methods share m_identity, m_version and m_output,
// which run() sets first.
class KeptPreparation
{
public:
    KeptPreparation(Context &ctx, sevenzip::Archive &archive) : m_ctx(ctx), m_archive(archive) {}
    // Releasing the output lock here, on success and on failure alike, lets finishKeptRun and
    // other starts take it later.
    ~KeptPreparation()
    {
        if (m_outputLock != -1)
            platform::closeLockFile(m_outputLock);
    }
    KeptPreparation(const KeptPreparation &) = delete;
    KeptPreparation &operator=(const KeptPreparation &) = delete;

    bool run(Input &input, std::string &error)
    {
        // The first 32 bytes of the archive, the part archiveIdentity reads.
        std::uint8_t header[32];
        if (!input.readAt(m_ctx.payload.archiveOffset, header, sizeof header)) {
            error = "cannot read the archive";
            return false;
        }
        m_identity = archiveIdentity(header, sizeof header);
        // The version name is the first 16 hex digits, the two header CRCs.
        m_version = m_identity.substr(0, 16);
        const NativeString base = platform::keptBase(m_ctx);
        if (base.empty()) {
            error = "no folder for local application data";
            return false;
        }
#ifdef _WIN32
        const bool caseInsensitive = true;
#else
        const bool caseInsensitive = false;
#endif
        // The name comes from this executable's own file name; where paths ignore case, names
        // differing only in case hash alike and share one folder.
        const std::string name = keptOutputName(fileStem(m_ctx.ownPath), caseInsensitive);
        m_output = platform::childOf(base, name);
        // An empty top makes makeFolders create every missing component of base.
        if (!platform::makeFolders(NativeString(), base)) {
            error = "cannot create " + display(base);
            return false;
        }
        if (!platform::secureKeptFolder(m_ctx, m_output, error))
            return false;
        // The lock file sits beside the output folder, not in it, and the wait below lets
        // concurrent starts prepare one at a time.
        m_outputLock = platform::openLockFile(platform::childOf(base, name + ".lock"));
        if (m_outputLock == -1 || !platform::exclusiveLock(m_outputLock, true)) {
            error = "cannot lock " + display(m_output);
            return false;
        }
        // keptLockText returns an empty text unless the identity starts with kRunLockPrefix.
        platform::touchLock(m_outputLock, keptLockText(platform::folderIdentity(m_output)));
        // finishKeptRun reopens the lock by this path once this object has closed its handle.
        m_ctx.keptOutput = m_output;
        m_ctx.keptOutputLock = platform::childOf(base, name + ".lock");

        const NativeString folder = versionPath(m_version);
        KeptStamp stamp;
        std::string text;
        // A stamp counts only if it reads, decodes and names this archive's full 48-digit
        // identity; a stamp from another archive whose version name is the same counts as none.
        const bool stamped = platform::readText(folder + native(".stamp"), text, kMaxStampSize) &&
                             decodeStamp(text, stamp) && stamp.identity == m_identity;
        const auto state = platform::pathState(folder);
        bool ready = false;
        // Four cases: a stamped folder is checked and repaired if needed, an unstamped folder is
        // completed from the archive, a missing one is extracted new, and any other kind of path
        // is an error.
        if (state.kind == platform::PathState::Kind::Folder && stamped) {
            const auto missing = missingFiles(stamp, folder);
            if (missing.empty()) {
                QSFX_TRACE(m_ctx, "kept: " + display(folder) + " is complete");
                ready = true;
            } else {
                QSFX_TRACE(m_ctx, "kept: " + std::to_string(missing.size()) + " files missing in " +
                                      display(folder) + ", repairing");
                // Passing the stamp keeps the records of the files it already lists, so files the
                // program changed still show as changed.
                ready = putBack(folder, &stamp, "repair", error);
            }
        } else if (state.kind == platform::PathState::Kind::Folder) {
            QSFX_TRACE(m_ctx, "kept: " + display(folder) + " has no stamp, completing it");
            // A start ended between the rename and the stamp.
            ready = putBack(folder, nullptr, "complete", error);
        } else if (state.kind == platform::PathState::Kind::Missing) {
            ready = extractNew(folder, error);
        } else {
            error = display(folder) + " is not a folder";
        }
        if (!ready)
            return false;

        // "last" is written only once the folder is ready; carryOver and finishKeptRun read it.
        platform::replaceText(platform::childOf(m_output, "last"), m_version + "\n");
        // This run holds its version until the program ends.
        m_ctx.keptRunLock = platform::openLockFile(versionPath(m_version) + native(".lock"));
        if (m_ctx.keptRunLock != -1)
            platform::sharedLock(m_ctx.keptRunLock);
        m_ctx.keptVersion = m_version;
        m_ctx.root = folder;
        return true;
    }

private:
    NativeString versionPath(const std::string &version) const
    {
        return platform::childOf(m_output, version);
    }

    // A fresh extraction under a temporary name, nothing of an earlier one.
    bool extractInto(NativeString &temp, std::string &error)
    {
        // The caller holds the output lock, so any "x-" folder left there belongs to no running
        // start.
        removeUnfinished();
        temp = platform::childOf(m_output, "x-" + m_version);
        platform::removeAll(temp);
        if (!platform::makeFolders(m_output, temp)) {
            error = "cannot create " + display(temp);
            return false;
        }
        QSFX_TRACE(m_ctx, "kept: extracting into " + display(temp));
        Error result;
        {
            // The inner scope destroys the sink before the result is checked and before temp may
            // be removed.
            const auto sink = platform::makeSink(m_ctx, temp);
            result = m_archive.extract(*sink);
        }
        if (result.failed()) {
            platform::removeAll(temp);
            error = "cannot unpack the application: " + result.message();
            return false;
        }
        return true;
    }

    // Extractions a start did not finish: only one start prepares at a time.
    void removeUnfinished()
    {
        std::map<std::string, platform::PathState> found;
        // Non-recursive: only direct children are looked at. Version folders are 16 hex digits and
        // never begin with "x-".
        platform::listTree(m_output, found, false);
        for (const auto &[path, state] : found) {
            if (path.find('/') == std::string::npos && path.rfind("x-", 0) == 0 &&
                state.kind == platform::PathState::Kind::Folder)
                platform::removeAll(platform::childOf(m_output, path));
        }
    }

    bool extractNew(const NativeString &folder, std::string &error)
    {
        NativeString temp;
        if (!extractInto(temp, error))
            return false;
        // The archive's files as extracted: what the program changes later
        // differs from them.
        KeptStamp stamp = stampOfExtraction(m_identity, m_archive.entries(), temp);
        // The folders that received a file carried over have new times (a
        // rename leaves a folder's own time as it is).
        for (const auto &path : carryOver(temp)) {
            // Walks from the file's folder up to and including the root: "a/b/c.txt" refreshes
            // "a/b", "a" and "".
            for (std::string parent = parentOf(path);; parent = parentOf(parent)) {
                stamp.folders[parent] = platform::pathState(platform::childOf(temp, parent)).time;
                if (parent.empty())
                    break;
            }
        }
        // The move does not replace; on failure the extraction is discarded.
        if (!platform::movePath(temp, folder, false)) {
            platform::removeAll(temp);
            error = "cannot rename " + display(temp);
            return false;
        }
        // A start that ends before this line leaves a folder without a stamp, which run() then
        // completes.
        if (!platform::replaceText(folder + native(".stamp"), encodeStamp(stamp)))
            QSFX_TRACE(m_ctx, "kept: cannot write the stamp of " + display(folder));
        QSFX_TRACE(m_ctx, "kept: " + display(folder) + " ready");
        return true;
    }

    // The files the program changed or created in the version started last;
    // the paths copied.
    std::vector<std::string> carryOver(const NativeString &temp)
    {
        std::vector<std::string> copiedPaths;
        const std::string last = lastVersion(m_output);
        // Nothing is carried when no version ran before or when it is this same version.
        if (last.empty() || last == m_version)
            return copiedPaths;
        const NativeString previous = versionPath(last);
        std::string text;
        KeptStamp stamp;
        // Without a readable stamp of the previous version, no file there can be judged, so
        // nothing is carried.
        if (!platform::readText(previous + native(".stamp"), text, kMaxStampSize) ||
            !decodeStamp(text, stamp))
            return copiedPaths;
        for (const auto &path : programFiles(stamp, previous)) {
            // With temp as top, copyFile creates missing folders only inside temp, and its rename
            // replaces the freshly extracted file of the same path.
            const bool copied = platform::copyFile(platform::childOf(previous, path),
                                                   platform::childOf(temp, path), temp);
            QSFX_TRACE(m_ctx,
                       "kept: " + std::string(copied ? "carried over " : "cannot carry over ") +
                           path + " from version " + last);
            if (copied)
                copiedPaths.push_back(path);
        }
        return copiedPaths;
    }

    // Puts back, from a new extraction, the files of `known` (a stamp) or
    // else of the archive that are missing in `folder`, and only those:
    // what is there stays. Then stamps the folder with those records.
    bool putBack(const NativeString &folder, const KeptStamp *known, const char *what,
                 std::string &error)
    {
        NativeString temp;
        if (!extractInto(temp, error))
            return false;
        // Without `known`, the records come from the fresh extraction itself.
        const KeptStamp records =
            known ? *known : stampOfExtraction(m_identity, m_archive.entries(), temp);
        bool ok = true;
        for (const auto &entry : records.files) {
            const NativeString target = platform::childOf(folder, entry.first);
            // Anything already at the path, of any kind, stays as it is.
            if (platform::pathState(target).kind != platform::PathState::Kind::Missing)
                continue;
            // `ok` comes last so that a failure does not skip the remaining files; one failure
            // still fails the whole call.
            ok = platform::makeFolders(folder, folderOf(target)) &&
                 platform::movePath(platform::childOf(temp, entry.first), target, false) && ok;
        }
        // Whatever was not moved is discarded with the temporary folder.
        platform::removeAll(temp);
        if (!ok) {
            error = std::string("cannot ") + what + " " + display(folder);
            return false;
        }
        // The files keep their records; the folders' times are new.
        KeptStamp stamp = stampOf(m_identity, m_archive.entries(), folder);
        stamp.files = records.files;
        platform::replaceText(folder + native(".stamp"), encodeStamp(stamp));
        return true;
    }

    // The four members below are set by run() before any private method is called.
    Context &m_ctx;
    sevenzip::Archive &m_archive;
    std::string m_identity;
    std::string m_version;
    NativeString m_output;
    // -1 while no lock file is open; the destructor closes it otherwise.
    std::intptr_t m_outputLock = -1;
};

} // namespace

std::string keptOutputName(const std::string &stem, bool caseInsensitive)
{
    // `name` keeps at most 40 characters of the stem, each outside [A-Za-z0-9._-] (every byte of a
    // multibyte character too) replaced by '_'; the hash covers the whole stem.
    std::string name, hashed = stem;
    for (const char c : stem) {
        if (name.size() >= 40)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        name += plain ? c : '_';
    }
    if (caseInsensitive) {
        // Case folding applies to the hashed copy only, so the visible name keeps its case.
        for (char &c : hashed) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // An empty name or a leading dot gets a '_' in front, so the folder is never hidden or
    // nameless.
    if (name.empty() || name[0] == '.')
        name.insert(name.begin(), '_');
    char suffix[16];
    // Example: the stem "My App" gives "My_App-" followed by the eight lowercase hex digits of the
    // CRC-32 of "My App", or of "my app" when case is ignored.
    std::snprintf(suffix, sizeof suffix, "-%08x",
                  static_cast<unsigned>(sevenzip::crc32(hashed.data(), hashed.size())));
    return name + suffix;
}

bool isKeptOutputName(const std::string &name)
{
    // The shortest valid name is one character, '-' and eight hex digits, 10 in all; '-' must sit
    // exactly nine from the end.
    if (name.size() < 10 || name.size() > 49 || name[0] == '.' || name[name.size() - 9] != '-' ||
        !isHex(name.substr(name.size() - 8)))
        return false;
    return std::all_of(name.begin(), name.end() - 9, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

std::string keptOutputOfLock(const std::string &lockName)
{
    // Returns the output name that `lockName` is the lock file of, or empty when it is not one.
    const std::string suffix = ".lock";
    if (lockName.size() <= suffix.size() ||
        lockName.compare(lockName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string name = lockName.substr(0, lockName.size() - suffix.size());
    return isKeptOutputName(name) ? name : std::string();
}

std::string keptLockText(const std::string &identity)
{
    const std::string prefix = kRunLockPrefix;
    // Empty unless the identity starts with the run prefix; otherwise the same text after the kept
    // prefix.
    if (identity.compare(0, prefix.size(), prefix) != 0)
        return {};
    return kKeptLockPrefix + identity.substr(prefix.size());
}

bool isKeptLockText(const std::string &text)
{
    const std::string prefix = kKeptLockPrefix;
    // An empty text fails the prefix compare, so back() is only read on non-empty text; the text
    // must also end with a newline.
    return text.size() <= kRunLockMaxSize && text.compare(0, prefix.size(), prefix) == 0 &&
           text.back() == '\n';
}

std::string archiveIdentity(const std::uint8_t *signatureHeader, std::size_t size)
{
    if (size < 32)
        return std::string(48, '0');
    // StartHeaderCRC and NextHeaderCRC first: the version's name.
    std::uint8_t parts[24];
    // In the 7z start header, bytes 8-11 are StartHeaderCRC and 28-31 NextHeaderCRC, placed first;
    // 12-27 are NextHeaderOffset and NextHeaderSize. 24 bytes give 48 hex digits.
    std::memcpy(parts, signatureHeader + 8, 4);
    std::memcpy(parts + 4, signatureHeader + 28, 4);
    std::memcpy(parts + 8, signatureHeader + 12, 16);
    return hex(parts, sizeof parts);
}

std::string encodeStamp(const KeptStamp &stamp)
{
    // One record per line. std::map orders the folders and files, so the same stamp always encodes
    // to the same text, e.g. "file 12 5000 docs/a b.txt".
    std::string text = std::string(kStampMagic) + "\narchive " + stamp.identity + "\n";
    for (const auto &[path, time] : stamp.folders)
        text += "folder " + std::to_string(time) + " " + escapePath(path) + "\n";
    for (const auto &[path, file] : stamp.files)
        text += "file " + std::to_string(file.size) + " " + std::to_string(file.time) + " " +
                escapePath(path) + "\n";
    // "end" marks a complete stamp; decodeStamp fails on text that lacks it.
    return text + "end\n";
}

bool decodeStamp(const std::string &text, KeptStamp &stamp)
{
    // Cleared first, so on failure `stamp` holds only what was read before the bad line.
    stamp = KeptStamp();
    std::size_t pos = 0;
    int line = 0;
    bool ended = false;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        // Every line must end in '\n', and nothing may follow the "end" line.
        if (end == std::string::npos || ended)
            return false;
        const std::string row = text.substr(pos, end - pos);
        pos = end + 1;
        if (line++ == 0) {
            if (row != kStampMagic)
                return false;
            continue;
        }
        if (row == "end") {
            ended = true;
            continue;
        }
        const auto space = row.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string kind = row.substr(0, space);
        std::string rest = row.substr(space + 1);
        if (kind == "archive") {
            if (rest.size() != 48 || !isHex(rest))
                return false;
            stamp.identity = rest;
            continue;
        }
        std::uint64_t size = 0, time = 0;
        std::string path;
        // Takes the number before the next space and leaves the text after it in `rest`; the path,
        // taken last, may itself hold spaces.
        const auto take = [&rest](std::uint64_t &value) {
            const auto blank = rest.find(' ');
            if (blank == std::string::npos || !parseNumber(rest.substr(0, blank), value))
                return false;
            rest = rest.substr(blank + 1);
            return true;
        };
        if (kind == "folder") {
            if (!take(time) || !unescapePath(rest, path))
                return false;
            // An empty path is the root folder; a repeated path replaces the earlier record.
            stamp.folders[path] = time;
        } else if (kind == "file") {
            if (!take(size) || !take(time) || !unescapePath(rest, path) || path.empty())
                return false;
            stamp.files[path] = {size, time};
        } else {
            return false;
        }
    }
    // Both the "end" line and an "archive" line are required.
    return ended && !stamp.identity.empty();
}

bool prepareKeptFolder(Context &ctx, sevenzip::Archive &archive, Input &input, std::string &error)
{
    KeptPreparation preparation(ctx, archive);
    return preparation.run(input, error);
}

void finishKeptRun(Context &ctx)
{
    // This run's shared lock goes first, so that its own version can be removed too when another
    // has been started since.
    if (ctx.keptRunLock != -1) {
        platform::closeLockFile(ctx.keptRunLock);
        ctx.keptRunLock = -1;
    }
    if (ctx.keptOutput.empty() || ctx.keptVersion.empty()) {
        platform::releaseKeptFolder(ctx);
        return;
    }
    // Older versions nothing runs from; a start that prepares meanwhile
    // leaves this to a later one.
    const std::intptr_t outputLock = platform::openLockFile(ctx.keptOutputLock);
    if (outputLock == -1)
        return;
    // Does not wait: while another start is preparing, the lock fails, `last` stays empty and
    // cleanup is left to a later run.
    const bool locked = platform::exclusiveLock(outputLock, false);
    // Every version but the one started last, this run's included.
    const std::string last = locked ? lastVersion(ctx.keptOutput) : std::string();
    if (!last.empty()) {
        std::map<std::string, platform::PathState> found;
        platform::listTree(ctx.keptOutput, found, false);
        for (const auto &[path, state] : found) {
            // Only direct children that are folders named by 16 hex digits, i.e. versions, other
            // than the last one.
            if (path.find('/') != std::string::npos ||
                state.kind != platform::PathState::Kind::Folder || path.size() != 16 ||
                !isHex(path) || path == last)
                continue;
            const NativeString folder = platform::childOf(ctx.keptOutput, path);
            const NativeString versionLock = folder + native(".lock");
            // Fails while any run holds the version's shared lock. A version whose lock file does
            // not exist had no run lock it and is removed.
            const std::intptr_t held = platform::takeUnusedLock(versionLock);
            if (held == -1 &&
                platform::pathState(versionLock).kind != platform::PathState::Kind::Missing) {
                QSFX_TRACE(ctx, "kept: version " + path + " still runs, left");
                continue;
            }
            // The stamp goes only with the folder: a partly removed folder keeps its stamp and is
            // repaired if it is started again.
            const bool removed = platform::removeAll(folder);
            if (removed)
                platform::removeAll(folder + native(".stamp"));
            // The lock file is deleted only with its folder; otherwise it is just closed.
            if (held != -1) {
                if (removed)
                    platform::removeLockFile(held, versionLock);
                else
                    platform::closeLockFile(held);
            }
            QSFX_TRACE(ctx,
                       "kept: version " + path + (removed ? " removed" : " could not be removed"));
        }
    }
    platform::closeLockFile(outputLock);
    platform::releaseKeptFolder(ctx);
}

} // namespace quillon::sfx
