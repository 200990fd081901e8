// POSIX host launcher: the lock that shows a run is alive, and the sweep of
// the private directories earlier runs left behind.
//
// A run's lock is "<root>.lock" beside its directory, flock()ed for as long
// as the launcher lives. The program inherits the descriptor, so the lock
// stays held while anything the program started still keeps it open.
#include "kept.h"
#include "sweep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace quillon::sfx {
namespace {

// Two stat results name the same file when both device and inode match.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// readlink() does not terminate its result; a result that fills the whole 4096-byte buffer may be
// cut short and is refused, like an error or an empty link.
bool readLink(const std::string &path, std::string &target)
{
    char buffer[4096];
    const ssize_t len = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buffer)
        return false;
    target.assign(buffer, static_cast<std::size_t>(len));
    return true;
}

// The programs and working directories of every process we can see.
std::vector<std::string> processPaths()
{
    std::vector<std::string> paths;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return paths;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        // Only the numeric entries of /proc are processes; the others are skipped. Processes whose
        // links cannot be read, such as those of other users, are simply not in the list.
        if (*name < '0' || *name > '9')
            continue;
        std::string target;
        const std::string dir = std::string("/proc/") + name;
        if (readLink(dir + "/exe", target))
            paths.push_back(target);
        if (readLink(dir + "/cwd", target))
            paths.push_back(target);
    }
    ::closedir(proc);
    return paths;
}

// The prefix must end at a separator: for "/b/qsfx-ab" the paths "/b/qsfx-ab" and
// "/b/qsfx-ab/bin/app" are below it, "/b/qsfx-abc" is not.
bool isBelow(const std::string &path, const std::string &dir)
{
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

// nftw() hands its callback no context: the sweep's stop flag for the
// removal running on this thread.
thread_local const std::atomic<bool> *t_stop = nullptr;

// With FTW_DEPTH nftw() hands over a directory's entries before the directory itself, so each
// directory is empty when removed; an entry already gone counts as removed.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // A nonzero return ends the walk at once and nftw() returns it, so remove() reports that
    // something is left.
    if (t_stop && *t_stop)
        return 1;
    // FTW_PHYS reports links as links: remove() then deletes the link itself.
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Owns the lock's descriptor and closes it when destroyed. m_info is filled by isOwnPlainFile(),
// which the sweep calls before remove(), so remove() compares against the file that was opened.
class PosixLock : public SweepSystem::Lock
{
public:
    PosixLock(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~PosixLock() override { ::close(m_fd); }
    PosixLock(const PosixLock &) = delete;
    PosixLock &operator=(const PosixLock &) = delete;

    bool isOwnPlainFile() override
    {
        // Refuses anything but a regular file of the effective user with one name; a hard link to
        // another file shows as a link count above 1.
        return ::fstat(m_fd, &m_info) == 0 && S_ISREG(m_info.st_mode) &&
               m_info.st_uid == ::geteuid() && m_info.st_nlink == 1;
    }
    // LOCK_NB makes a lock held by a live run fail at once instead of blocking the sweep.
    bool hold() override { return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }
    std::string text() override
    {
        char buffer[kRunLockMaxSize + 1];
        // pread() reads from offset 0 whatever the file position; a read error gives empty text,
        // which no lock check accepts.
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, 0);
        return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    void remove() override
    {
        struct stat now;
        // The name is unlinked only while it still names the opened file; a lock a new run has
        // made there meanwhile stays.
        if (::lstat(m_path.c_str(), &now) == 0 && sameFile(now, m_info))
            ::unlink(m_path.c_str());
    }
    bool unchangedFor(int days) override
    {
        struct stat info;
        // Age in seconds since the last write: for 30 days the file must be 2,592,000 seconds old.
        // A failed fstat() counts as recently written, so the folder is kept.
        return ::fstat(m_fd, &info) == 0 &&
               std::time(nullptr) - info.st_mtime >= static_cast<std::time_t>(days) * 86400;
    }

private:
    int m_fd;
    std::string m_path;
    struct stat m_info = {};
};

class PosixSweepSystem : public SweepSystem
{
public:
    explicit PosixSweepSystem(std::string base) : m_base(std::move(base)) {}

    // Every entry of the base folder is returned, "." and ".." included; names that map to no
    // folder are dropped by the sweep's policy.
    std::vector<std::string> listing() override
    {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir(m_base.c_str())) {
            while (const dirent *entry = ::readdir(dir))
                names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        return names;
    }

    std::unique_ptr<Lock> openLock(const std::string &folder, bool &held) override
    {
        held = false;
        const std::string path = m_base + "/" + folder + kRunLockSuffix;
        // O_NOFOLLOW fails on a link at the lock's name and O_NONBLOCK keeps open() from waiting
        // on a FIFO put there; a flock() does not block open(), so `held` is never set here.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return nullptr;
        return std::make_unique<PosixLock>(fd, path);
    }

    Folder inspect(const std::string &folder) override
    {
        Folder found;
        struct stat info;
        // lstat() reports a link at the folder's name as Other instead of following it.
        if (::lstat(displayPath(folder).c_str(), &info) != 0) {
            found.kind = errno == ENOENT ? FolderKind::Missing : FolderKind::Unknown;
            return found;
        }
        found.kind = S_ISDIR(info.st_mode) ? FolderKind::Folder : FolderKind::Other;
        found.ownedByUser = info.st_uid == ::geteuid();
        // The same device and inode pair that makePrivateDirectory writes into a new run's lock.
        found.identity = runLockText(static_cast<std::uint64_t>(info.st_dev),
                                     static_cast<std::uint64_t>(info.st_ino));
        return found;
    }

    bool inUse(const std::string &folder) override
    {
        // The process list is read once, at the first folder in use-checking, and reused for every
        // later folder of this sweep.
        if (!m_scanned) {
            m_paths = processPaths();
            m_scanned = true;
        }
        const std::string dir = displayPath(folder);
        return std::any_of(m_paths.begin(), m_paths.end(),
                           [&dir](const std::string &path) { return isBelow(path, dir); });
    }

    bool remove(const std::string &folder, const std::atomic<bool> &stop) override
    {
        // t_stop is per thread, so a removal on another thread keeps its own flag; it is cleared
        // again once nftw() returns.
        t_stop = &stop;
        const bool removed =
            ::nftw(displayPath(folder).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
        t_stop = nullptr;
        return removed;
    }

    std::string displayPath(const std::string &folder) override { return m_base + "/" + folder; }

private:
    std::string m_base;
    bool m_scanned = false;
    std::vector<std::string> m_paths;
};

// How long a sweep may go on once the program has ended.
constexpr int kSweepGraceMs = 2000;

void *sweepThread(void *sweep)
{
#ifdef __linux__
    // This thread only: lowest CPU priority, disk time only when idle.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    // Values of the kernel's I/O priority interface: the idle class, applied to this thread, which
    // id 0 with the process selector names.
    constexpr int kIoprioWhoProcess = 1, kIoprioClassIdle = 3, kIoprioClassShift = 13;
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
#endif
    auto &run = *static_cast<SweepRun *>(sweep);
    sweepEarlierRuns(run);
    // Lets finishSweep stop waiting as soon as the sweep has finished by itself.
    run.done = true;
    return nullptr;
}

} // namespace

namespace platform {

bool makePrivateDirectory(Context &ctx, const NativeString &base, std::string &error)
{
    // Only a clash with an earlier run's lock name leads to another attempt; after 20 such clashes
    // the directory cannot be made.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string dir = base + "/qsfx-XXXXXX";
        if (!::mkdtemp(dir.data())) { // mode 0700
            error = std::strerror(errno);
            return false;
        }
        // The lock is made and held inside the new directory, then linked
        // beside it: it is never seen unheld under its own name. Not
        // close-on-exec, so that the program inherits it.
        const std::string inner = dir + "/.qsfx-lock";
        // O_EXCL with O_NOFOLLOW refuses anything already at the inner name. Without a lock the
        // run still goes on in its directory, just unlocked.
        const int fd = ::open(inner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) {
            ctx.root = dir;
            trace(ctx, "no run lock: " + std::string(std::strerror(errno)));
            return true;
        }
        struct stat dirInfo;
        // The lock's text is the new directory's device and inode; if lstat() fails the text stays
        // empty and the lock is not taken.
        const std::string text = ::lstat(dir.c_str(), &dirInfo) == 0
                                     ? runLockText(static_cast<std::uint64_t>(dirInfo.st_dev),
                                                   static_cast<std::uint64_t>(dirInfo.st_ino))
                                     : std::string();
        // The text is written only after flock() succeeds, so the file holds a text only while it
        // is held.
        const bool locked =
            !text.empty() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const std::string lockPath = dir + kRunLockSuffix;
        // link() never replaces an existing name: it fails with EEXIST, so an earlier run's lock
        // is left as it is.
        const bool linked = locked && ::link(inner.c_str(), lockPath.c_str()) == 0;
        // errno is kept before unlink() can change it.
        const int linkError = errno;
        ::unlink(inner.c_str());
        if (linked) {
            ctx.root = dir;
            ctx.lockPath = lockPath;
            ctx.lock = fd;
            return true;
        }
        ::close(fd);
        // Only a taken lock name leads to a new directory; the empty one just made is removed
        // first. Other failures leave the run in its directory without a lock.
        if (locked && linkError == EEXIST) {
            // A lock left by an earlier run of the same name: another name.
            ::rmdir(dir.c_str());
            continue;
        }
        ctx.root = dir;
        trace(ctx, "no run lock: " + std::string(std::strerror(linkError)));
        return true;
    }
    error = "no unused name found";
    return false;
}

// Empty when the path cannot be looked at or is not a directory, links included; otherwise the
// same text a run's lock holds.
std::string folderIdentity(const NativeString &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return runLockText(static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino));
}

// Unlinking before the close removes the lock while it is still held; when the folder stays, the
// lock stays too, for a later sweep to judge.
void releaseRunLock(Context &ctx, bool folderGone)
{
    if (ctx.lock < 0)
        return;
    if (folderGone)
        ::unlink(ctx.lockPath.c_str());
    ::close(static_cast<int>(ctx.lock));
    // -1 marks that no lock is held, so a second call does nothing.
    ctx.lock = -1;
    ctx.lockPath.clear();
}

// The sweep gets copies of what it needs of the run. When pthread_create() fails, `run` is
// destroyed on return and no sweep runs.
void startSweep(Context &ctx)
{
    auto run = std::make_unique<SweepRun>();
    run->log.trace = ctx.trace;
    run->log.traceFile = ctx.traceFile;
    run->ownFolder = ownRunFolder(ctx);
    run->system = std::make_unique<PosixSweepSystem>(ctx.base);
    const std::string keptBase = platform::keptBase(ctx);
    if (!keptBase.empty())
        run->keptSystem = std::make_unique<PosixSweepSystem>(keptBase);
    // Without a '/' rfind() gives npos, and npos + 1 wraps to 0, so the whole string is taken.
    run->ownKept = ctx.keptOutput.substr(ctx.keptOutput.rfind('/') + 1);
    if (::pthread_create(&run->thread, nullptr, sweepThread, run.get()) == 0)
        ctx.sweep = std::move(run);
}

// Waits in 10 ms steps, up to kSweepGraceMs (200 steps of 10 ms), for the sweep to end; then sets
// `stop`, which it sees between two folders or two entries of a removal, and joins it.
void finishSweep(Context &ctx)
{
    if (!ctx.sweep)
        return;
    SweepRun &run = *ctx.sweep;
    for (int waited = 0; waited < kSweepGraceMs && !run.done; waited += 10)
        ::usleep(10 * 1000);
    run.stop = true;
    ::pthread_join(run.thread, nullptr);
    ctx.sweep.reset();
}

} // namespace platform
} // namespace quillon::sfx
