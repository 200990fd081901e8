// Kept extraction: the POSIX calls (kept.h). Locks are flock()s.
#include "kept.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillon::sfx::platform {
namespace {

// Size and kind come from lstat-style data, so a symbolic link is Other; the time is the
// modification time in ns since 1970.
PathState stateOf(const struct stat &info)
{
    PathState state;
    if (S_ISREG(info.st_mode))
        state.kind = PathState::Kind::File;
    else if (S_ISDIR(info.st_mode))
        state.kind = PathState::Kind::Folder;
    else
        state.kind = PathState::Kind::Other;
    state.size = static_cast<std::uint64_t>(info.st_size);
    state.time = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                 static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return state;
}

// Fills `entries` with paths relative to the first root, "a/b" style, each mapped to its state.
void list(const std::string &root, const std::string &prefix,
          std::map<std::string, PathState> &entries, bool recursive)
{
    DIR *dir = ::opendir(root.c_str());
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        // Relative to the open directory and without following links, so a link is recorded as
        // Other and never descended; an entry that vanished meanwhile is skipped.
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const PathState state = stateOf(info);
        entries[prefix + name] = state;
        if (recursive && state.kind == PathState::Kind::Folder)
            folders.push_back(name);
    }
    ::closedir(dir);
    // Subfolders are listed after closedir, so only one directory is open at a time.
    for (const auto &name : folders)
        list(root + "/" + name, prefix + name + "/", entries, recursive);
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // An entry already gone counts as removed, so the walk carries on.
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // Repeats after signals and short writes; a write of 0 bytes ends with failure.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

NativeString keptBase(const Context &)
{
    // Only absolute values are used: XDG_DATA_HOME first, then HOME; empty when neither is set,
    // which run() reports as an error.
    const char *data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/')
        return std::string(data) + "/quillon/kept";
    const char *home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/share/quillon/kept";
    return {};
}

bool secureKeptFolder(Context &, const NativeString &output, std::string &error)
{
    // The kept base is this user's (mode 0700 when made here).
    if (::mkdir(output.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + output;
        return false;
    }
    struct stat info;
    // lstat, so a symbolic link fails S_ISDIR; the folder must belong to the effective user.
    if (::lstat(output.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        error = output + " is not a folder of this user";
        return false;
    }
    return true;
}

void releaseKeptFolder(Context &) {}

PathState pathState(const NativeString &path)
{
    struct stat info;
    // Any lstat failure, not only a missing path, gives a default-constructed PathState.
    if (::lstat(path.c_str(), &info) != 0)
        return PathState();
    return stateOf(info);
}

NativeString childOf(const NativeString &root, const std::string &relative)
{
    // An empty relative path is the root itself, which lets "" stand for the root in stamps.
    return relative.empty() ? root : root + "/" + relative;
}

bool makeFolders(const NativeString &top, const NativeString &path)
{
    // The test is a string prefix, not a path component; a path outside top, or equal to it, is
    // only checked to be an existing folder.
    if (path.size() <= top.size() || path.compare(0, top.size(), top) != 0)
        return pathState(path).kind == PathState::Kind::Folder;
    std::size_t pos = top.size();
    while (pos < path.size()) {
        // Creates each component after top in turn: top "/o" and path "/o/x/y" make "/o/x", then
        // "/o/x/y".
        std::size_t slash = path.find('/', pos + 1);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        // Checked with lstat, so an existing link or file in the way fails instead of being
        // followed.
        if (pathState(part).kind != PathState::Kind::Folder)
            return false;
        pos = slash;
    }
    return true;
}

void listTree(const NativeString &root, std::map<std::string, PathState> &entries, bool recursive)
{
    list(root, std::string(), entries, recursive);
}

bool copyFile(const NativeString &from, const NativeString &to, const NativeString &top)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info;
    // The source must be a regular file reached without following a link; it is written under a
    // temporary name and renamed over `to`, which replaces any file there.
    bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode) && makeFolders(top, folderOf(to));
    const std::string temp = to + ".qsfx-copy";
    const int out = ok ? ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                info.st_mode & 0777)
                       : -1;
    ok = out >= 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = writeAll(out, std::string(buffer, static_cast<std::size_t>(got)));
    }
    ::close(in);
    if (out >= 0) {
        // The copy keeps the time the program gave the file.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ok = ::futimens(out, times) == 0 && ok;
        ok = ::close(out) == 0 && ok;
    }
    // The rename runs only if every earlier step succeeded; on any failure the partial copy is
    // unlinked.
    ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool movePath(const NativeString &from, const NativeString &to, bool replace)
{
    // With `replace` false the target must not exist: renameat2 checks this atomically where the
    // kernel supports it, otherwise a lookup precedes a plain rename.
    if (replace)
        return ::rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    if (pathState(to).kind != PathState::Kind::Missing)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool readText(const NativeString &path, std::string &text, std::size_t maxSize)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // The size comes from fstat, so a file over maxSize fails before any read; a read that returns
    // 0 before the buffer is full also fails.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= maxSize;
    if (ok) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (ok && done < text.size()) {
            const ssize_t got = ::read(fd, &text[done], text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            ok = got > 0;
            done += ok ? static_cast<std::size_t>(got) : 0;
        }
    }
    ::close(fd);
    return ok;
}

bool replaceText(const NativeString &path, const std::string &text)
{
    // Written under "<path>.new" with mode 0600 and renamed over `path`, so readers see either the
    // old text or the new one.
    const std::string temp = path + ".new";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool removeAll(const NativeString &path)
{
    // FTW_DEPTH removes children before their folder, and FTW_PHYS removes links rather than
    // following them.
    if (::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0)
        return true;
    // A failed walk still succeeds when nothing is left at the path.
    return pathState(path).kind == PathState::Kind::Missing;
}

std::intptr_t openLockFile(const NativeString &path)
{
    // Created with mode 0600 if missing; returns -1 on failure.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool exclusiveLock(std::intptr_t lock, bool wait)
{
    int result;
    do {
        // `wait` false adds LOCK_NB, so the call fails at once while another holds the lock; an
        // interrupted wait is retried.
        result = ::flock(static_cast<int>(lock), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool sharedLock(std::intptr_t lock)
{
    // Waits while a start holds the exclusive lock.
    return ::flock(static_cast<int>(lock), LOCK_SH) == 0;
}

void touchLock(std::intptr_t lock, const std::string &text)
{
    const int fd = static_cast<int>(lock);
    // Truncates, then writes at offset 0; failures are ignored.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0)
        return;
}

void closeLockFile(std::intptr_t lock)
{
    ::close(static_cast<int>(lock));
}

std::intptr_t takeUnusedLock(const NativeString &path)
{
    // No O_CREAT: a missing lock file gives -1, which finishKeptRun tells apart by checking
    // whether the file exists.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Fails without waiting while any run holds a shared lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeLockFile(std::intptr_t lock, const NativeString &path)
{
    ::unlink(path.c_str());
    ::close(static_cast<int>(lock));
}

} // namespace quillon::sfx::platform
