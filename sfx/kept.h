// Kept extraction: an output marked "keep extracted" unpacks once into a
// folder of its own under the user's local application data and runs from
// there on later starts. What its program changes or creates there stays.
//
//   <kept base>/<output>.lock        held while a start prepares the folder;
//                                    its text names <output>, its time is
//                                    the last use (the age sweep reads it)
//   <kept base>/<output>/<version>/  the program's folder
//   <kept base>/<output>/<version>.stamp   written last: the archive's
//                                    identity, its folders and files
//   <kept base>/<output>/<version>.lock    held by every start running it
//   <kept base>/<output>/last        the version started last
//   <kept base>/<output>/x-<version>-<n>/  an extraction under way
//
// One start prepares at a time; the others wait for it and run from the same
// folder. A new version takes over what the program changed or created in
// the version started last; older versions go once nothing runs from them.
// kept_common.cpp holds the policy, kept_posix.cpp / kept_win.cpp the calls.
#pragma once

#include "launcher.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillon::sfx {

// Outputs no start has used for this many days are swept by any start.
constexpr int kKeptIdleDays = 60;

// The folder name of an output, from its file name without extension:
// its letters, digits, '.', '_' and '-' (others as '_', at most 40), '-' and
// eight hex digits of the whole name (compared without ASCII case on Windows).
std::string keptOutputName(const std::string &stem, bool caseInsensitive);
bool isKeptOutputName(const std::string &name);
// The output a lock file name belongs to; empty when it is none of ours.
std::string keptOutputOfLock(const std::string &lockName);
// The text of an output's lock: a marker and the identity of its folder.
std::string keptLockText(const std::string &identity);
bool isKeptLockText(const std::string &text);

// The archive's identity, from its signature header (which covers the
// header, and so every file's checksum): 48 hex digits; its first 16 name
// the version's folder.
std::string archiveIdentity(const std::uint8_t *signatureHeader, std::size_t size);

// What a stamp records.
struct KeptStamp
{
    std::string identity;
    // Relative paths ('/' separated, "" the root) and their last write times.
    std::map<std::string, std::uint64_t> folders;
    struct File
    {
        std::uint64_t size = 0;
        std::uint64_t time = 0;
    };
    std::map<std::string, File> files;
};
std::string encodeStamp(const KeptStamp &stamp);
// False for anything but a whole stamp of ours.
bool decodeStamp(const std::string &text, KeptStamp &stamp);

// Prepares the kept folder of this output's version and points ctx.root at
// it, held for this run (ctx.keptRun). False, with `error`, when it cannot;
// the caller then reports it.
bool prepareKeptFolder(Context &ctx, sevenzip::Archive &archive, Input &input, std::string &error);
// The run is over: lets go of the version, removes older versions nothing
// runs from.
void finishKeptRun(Context &ctx);

namespace platform {

// The folder kept extractions live in: %LOCALAPPDATA%\Quillon\Kept (for
// elevated runs ...\KeptElevated), or $XDG_DATA_HOME/quillon/kept; empty
// when unknown.
NativeString keptBase(const Context &ctx);
// Makes the output's folder when missing and makes sure nothing but this
// run's kind of process can change it: for an elevated run, a folder only
// administrators can change, held (ctx.keptHold) so that it cannot be
// renamed away until the run ends. False, with `error`, otherwise.
bool secureKeptFolder(Context &ctx, const NativeString &output, std::string &error);
void releaseKeptFolder(Context &ctx);

struct PathState
{
    enum class Kind
    {
        Missing,
        File,
        Folder,
        Other, // a link, a junction, a device...
    };
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;
    std::uint64_t time = 0; // last write, in the system's finest unit
};
PathState pathState(const NativeString &path);
// `path` below `root`, '/' separated UTF-8.
NativeString childOf(const NativeString &root, const std::string &relative);
// Makes the folder `path` (this user's only where the system allows) and
// the folders above it up to `top`; true when it is a folder, not a link.
bool makeFolders(const NativeString &top, const NativeString &path);
// Every folder and file below `root` (only its own entries unless
// `recursive`), relative; links are listed as Other and never followed.
void listTree(const NativeString &root, std::map<std::string, PathState> &entries,
              bool recursive = true);
// Copies `from` over `to`, making `to`'s folders below `top`.
bool copyFile(const NativeString &from, const NativeString &to, const NativeString &top);
// Renames `from` to `to` (never replacing a file unless `replace`).
bool movePath(const NativeString &from, const NativeString &to, bool replace);
bool readText(const NativeString &path, std::string &text, std::size_t maxSize);
// Writes `text` to a new file beside `path`, then puts it in its place.
bool replaceText(const NativeString &path, const std::string &text);
// Removes `path` and everything below it, links as links.
bool removeAll(const NativeString &path);

// A lock file, made when missing and opened so that others can open it too;
// -1 when it cannot be. exclusiveLock() waits for other holders when `wait`,
// sharedLock() marks a holder that runs from a folder.
std::intptr_t openLockFile(const NativeString &path);
bool exclusiveLock(std::intptr_t lock, bool wait);
bool sharedLock(std::intptr_t lock);
// Writes `text` over the lock's content (and so its time: the last use).
void touchLock(std::intptr_t lock, const std::string &text);
void closeLockFile(std::intptr_t lock);
// Opens `path` only when no other holder has it open or locked; -1 otherwise.
std::intptr_t takeUnusedLock(const NativeString &path);
// Removes the lock file held as `lock` (only that file) and closes it.
void removeLockFile(std::intptr_t lock, const NativeString &path);
// The identity of the folder `path` (no link followed), as lock texts hold it.
std::string folderIdentity(const NativeString &path);

} // namespace platform
} // namespace quillon::sfx
