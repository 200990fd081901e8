#include "posixsink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::sevenzip {
namespace {

// Attribute bit saying the high 16 bits carry a Unix mode; setMetadata takes the permission bits
// from there.
constexpr std::uint32_t kUnixExtension = 0x8000;
constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000LL; // 1970 in FILETIME units

// Rounds toward minus infinity so times before 1970 keep a non-negative nanosecond part. One tick
// before the epoch gives since1970 -1, so seconds is -1 and tv_nsec is 999999900.
timespec toTimespec(std::uint64_t filetime)
{
    const std::int64_t since1970 = static_cast<std::int64_t>(filetime) - kFiletimeUnixEpoch;
    std::int64_t seconds = since1970 / 10000000;
    std::int64_t rest = since1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

// Must run before any other call can change errno.
std::string errnoText()
{
    return std::strerror(errno);
}

// One file written in place, with its own descriptor, entry path and leaf name, independent of the
// sink's current sequential file.
struct PosixPlaced : Sink::Placed
{
    int fd = -1;
    std::string path;
    std::string name; // what it is called in its folder until placed
    std::string leaf;
    // True when the target was there before, so a rollback leaves it alone.
    bool existed = false;
};

} // namespace

// The temporary stem includes the process id, so two extractions into one folder use distinct
// temporary names.
PosixSink::PosixSink(std::string root, Access access, Placement placement)
    : m_root(std::move(root)), m_access(access), m_placement(placement),
      m_tempStem(".quillon-" + std::to_string(static_cast<long>(::getpid())) + "-")
{
    // umask() can only be read by setting it, so it is set to 0 and restored at once; setMetadata
    // uses the saved value to know what mode a new file received.
    m_umask = ::umask(0);
    ::umask(m_umask);
}

// The umask still applies to folders created with this mode.
mode_t PosixSink::folderMode() const
{
    return m_access == Access::OwnerOnly ? 0700 : 0777;
}

PosixSink::~PosixSink()
{
    closeFile();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

bool PosixSink::fail(const std::string &what)
{
    detail::Lock lock(m_errorLock);
    m_error = what;
    return false;
}

void PosixSink::closeFile()
{
    // m_parentFd is the cached folder descriptor, so it is forgotten here but not closed. The file
    // named by m_temp is unlinked only while m_temp is set, which endFile clears once the file is
    // in place.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_parentFd >= 0 && !m_temp.empty())
        ::unlinkat(m_parentFd, m_temp.c_str(), 0);
    m_parentFd = -1;
    m_temp.clear();
}

bool PosixSink::open()
{
    // The root is the user's choice: create it and its parents when missing.
    std::string prefix;
    std::size_t pos = 0;
    // Every prefix of the root is created in turn, so "out/x" tries "out" and then "out/x". A
    // leading '/' makes the first prefix empty, and it is skipped.
    while (pos <= m_root.size()) {
        std::size_t next = m_root.find('/', pos);
        if (next == std::string::npos)
            next = m_root.size();
        prefix = m_root.substr(0, next);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), folderMode()) == 0)
            m_created.emplace_back(prefix, true);
        else if (!prefix.empty() && errno != EEXIST)
            return fail("cannot create " + prefix + ": " + errnoText());
        pos = next + 1;
    }
    // Every later path is opened relative to this descriptor.
    m_rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0)
        return fail("cannot open " + m_root + ": " + errnoText());
    return true;
}

// Opens the directory holding `path` (relative to the root), creating the
// missing levels; never follows a symbolic link. -1 on failure.
int PosixSink::openParent(const std::string &path, std::string &leaf)
{
    // Works on a duplicate, so the walk can close each level it leaves, including the first.
    int fd = ::dup(m_rootFd);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) {
            leaf = path.substr(pos);
            return fd;
        }
        const std::string part = path.substr(pos, slash - pos);
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Missing levels are created and recorded for rollback, and the open is retried even if
        // mkdirat failed, which covers a folder made meanwhile.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(fd, part.c_str(), folderMode()) == 0)
                m_created.emplace_back(m_root + "/" + path.substr(0, slash), true);
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            fail("cannot open folder " + path.substr(0, slash) + " (" + errnoText() +
                 "; links are not followed)");
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
        pos = slash + 1;
    }
}

// Returns a descriptor the sink keeps owning: consecutive entries in one folder reuse m_folderFd,
// and a different folder closes it and walks again from the root, so callers must not close the
// result.
int PosixSink::parentOf(const std::string &path, std::string &leaf)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (m_folderFd >= 0 && folder == m_folder) {
        leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
        return m_folderFd;
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = openParent(path, leaf);
    m_folder = m_folderFd >= 0 ? folder : std::string();
    return m_folderFd;
}

bool PosixSink::directory(const Entry &entry)
{
    std::string leaf;
    const int parent = parentOf(entry.path, leaf);
    if (parent < 0)
        return false;
    bool ok = true;
    // An existing folder is accepted only when it is a real directory; a link to one is refused
    // because fstatat does not follow it.
    if (::mkdirat(parent, leaf.c_str(), folderMode()) == 0) {
        m_created.emplace_back(m_root + "/" + entry.path, true);
    } else {
        struct stat st
        {
        };
        if (errno != EEXIST || ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            ok = fail("cannot create folder " + entry.path);
    }
    // Kept so finish() can set the folder's time after its contents are written.
    if (ok)
        m_directories.push_back(entry);
    return ok;
}

bool PosixSink::checkTarget(int parent, const std::string &leaf, const std::string &path,
                            bool &existed)
{
    existed = false;
    // Only Replace can meet an existing target here; with NewOnly the O_EXCL create fails on it
    // instead.
    if (m_placement != Placement::Replace)
        return true;
    struct stat st
    {
    };
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    existed = true;
    if (S_ISLNK(st.st_mode))
        return fail("refusing to write through the symbolic link " + path);
    if (!S_ISREG(st.st_mode))
        return fail("cannot replace " + path + ": not a regular file");
    return true;
}

bool PosixSink::beginFile(const Entry &entry)
{
    // Any earlier unfinished file is closed and its partial output removed first.
    closeFile();
    std::string leaf;
    const int parent = parentOf(entry.path, leaf);
    bool existed = false;
    if (parent < 0 || !checkTarget(parent, leaf, entry.path, existed))
        return false;
    m_fd = createFile(parent, leaf, entry.path, m_temp);
    if (m_fd < 0)
        return false;
    m_parentFd = parent;
    m_leaf = leaf;
    m_existed = existed;
    m_current = entry.path;
    return true;
}

// O_EXCL: never opens or replaces anything that is there. A temporary name
// is ".<name>.quillon-<pid>-<n>", hidden.
int PosixSink::createFile(int parent, const std::string &leaf, const std::string &path,
                          std::string &name)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = m_access == Access::OwnerOnly ? 0600 : 0666;
    int fd = -1;
    if (m_placement == Placement::NewOnly) {
        fd = ::openat(parent, leaf.c_str(), flags, mode);
        if (fd >= 0)
            name = leaf;
    } else {
        static unsigned counter = 0;
        // The leaf is cut to 200 bytes to leave room for the rest of the name: leaf "a.txt" with
        // process id 42 gives ".a.txt.quillon-42-0". The counter is shared by every sink in the
        // process.
        const std::string stem = "." + leaf.substr(0, 200) + m_tempStem;
        // Up to 100 names are tried, and the loop moves on only past names that already exist.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const std::string candidate = stem + std::to_string(counter++);
            fd = ::openat(parent, candidate.c_str(), flags, mode);
            if (fd >= 0)
                name = candidate;
            else if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        fail("cannot create " + path + ": " + errnoText());
    return fd;
}

bool PosixSink::write(const std::uint8_t *data, std::size_t size)
{
    while (size) {
        // Short writes are continued and interrupted calls retried; a write of 0 bytes counts as a
        // failure.
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write " + m_current + ": " + errnoText());
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void PosixSink::setMetadata(int fd, const Entry &entry) const
{
    if (entry.hasAttributes && (entry.attributes & kUnixExtension)) {
        // Only the permission bits are kept, so setuid, setgid and sticky bits from the archive
        // never apply.
        auto mode = static_cast<mode_t>((entry.attributes >> 16) & 0777);
        if (m_access == Access::OwnerOnly)
            mode |= S_IRUSR | S_IWUSR;
        // chmod is skipped when the mode equals what creation gave: with umask 022, Everyone
        // access and a stored mode of 0644 no call is made, while 0755 calls fchmod.
        const mode_t created = m_access == Access::OwnerOnly ? 0600 : (0666 & ~m_umask);
        if (mode != created)
            ::fchmod(fd, mode);
    }
    if (entry.hasModificationTime) {
        // UTIME_OMIT leaves the access time as it is; only the modification time is set.
        const timespec times[2] = {{0, UTIME_OMIT}, toTimespec(entry.modificationTime)};
        ::futimens(fd, times);
    }
}

bool PosixSink::endFile(const Entry &entry)
{
    bool ok = true;
    // The mode and time are set through the descriptor, so the file carries them before it takes
    // its final name.
    setMetadata(m_fd, entry);
    if (::close(m_fd) != 0)
        ok = fail("cannot write " + entry.path + ": " + errnoText());
    m_fd = -1;
    // The CRC was checked: the file takes its place. renameat() replaces the
    // name itself, never what a link there points to.
    if (ok && m_temp != m_leaf &&
        ::renameat(m_parentFd, m_temp.c_str(), m_parentFd, m_leaf.c_str()) != 0)
        ok = fail("cannot replace " + entry.path + ": " + errnoText());
    if (ok) {
        m_temp.clear();
        // A replaced file is not recorded, so rollback never deletes what was there before.
        if (!m_existed)
            m_created.emplace_back(m_root + "/" + entry.path, false);
    }
    // Unlinks the temporary only if m_temp was not cleared, that is, after a failure.
    closeFile();
    return ok;
}

// The caller owns the returned object and must hand it back through placeInPlace or dropInPlace,
// which take ownership again; null on failure, with the message recorded.
Sink::Placed *PosixSink::createInPlace(const Entry &entry)
{
    std::string leaf;
    const int parent = parentOf(entry.path, leaf);
    bool existed = false;
    if (parent < 0 || !checkTarget(parent, leaf, entry.path, existed))
        return nullptr;
    auto file = std::make_unique<PosixPlaced>();
    file->fd = createFile(parent, leaf, entry.path, file->name);
    if (file->fd < 0)
        return nullptr;
    file->path = entry.path;
    file->leaf = leaf;
    file->existed = existed;
    return file.release();
}

bool PosixSink::writeInPlace(Placed &placed, std::uint64_t offset, const std::uint8_t *data,
                             std::size_t size)
{
    auto &file = static_cast<PosixPlaced &>(placed);
    while (size) {
        // pwrite writes at its own offset, so pieces can arrive in any order without a shared file
        // position.
        const ssize_t n = ::pwrite(file.fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write " + file.path + ": " + errnoText());
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool PosixSink::closeInPlace(Placed &placed, const Entry &entry)
{
    auto &file = static_cast<PosixPlaced &>(placed);
    setMetadata(file.fd, entry);
    const int fd = file.fd;
    // The descriptor is marked closed before close() runs, so dropInPlace never closes it twice
    // even when close() fails.
    file.fd = -1;
    if (::close(fd) != 0)
        return fail("cannot write " + entry.path + ": " + errnoText());
    return true;
}

bool PosixSink::placeInPlace(Placed *placed, const Entry &entry)
{
    std::unique_ptr<PosixPlaced> file(static_cast<PosixPlaced *>(placed));
    if (file->name != file->leaf) {
        std::string leaf;
        // The folder is looked up again because the cached descriptor may have moved on to another
        // folder since the file was created.
        const int parent = parentOf(file->path, leaf);
        if (parent < 0 || ::renameat(parent, file->name.c_str(), parent, leaf.c_str()) != 0) {
            fail("cannot replace " + entry.path + ": " + errnoText());
            // On failure the temporary file is unlinked and the object freed.
            dropInPlace(file.release());
            return false;
        }
    }
    if (!file->existed)
        m_created.emplace_back(m_root + "/" + entry.path, false);
    return true;
}

void PosixSink::dropInPlace(Placed *placed)
{
    std::unique_ptr<PosixPlaced> file(static_cast<PosixPlaced *>(placed));
    if (file->fd >= 0)
        ::close(file->fd);
    std::string leaf;
    // file->name is the temporary name in Replace mode and the final name with NewOnly; either way
    // this sink created it.
    const int parent = parentOf(file->path, leaf);
    if (parent >= 0)
        ::unlinkat(parent, file->name.c_str(), 0);
}

bool PosixSink::finish()
{
    // Runs after all files, in reverse order of the directory entries, with a fresh walk each
    // time; it fails only when a folder cannot be reopened, and utimensat errors are ignored.
    for (auto it = m_directories.rbegin(); it != m_directories.rend(); ++it) {
        if (!it->hasModificationTime)
            continue;
        std::string leaf;
        const int parent = openParent(it->path, leaf);
        if (parent < 0)
            return false;
        const timespec times[2] = {{0, UTIME_OMIT}, toTimespec(it->modificationTime)};
        ::utimensat(parent, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
        ::close(parent);
    }
    return true;
}

void PosixSink::removeCreated()
{
    // Paths are removed newest first, so files and inner folders go before the folders that hold
    // them; rmdir fails on a folder that still holds something, which leaves that folder in place.
    closeFile();
    // unlink() and rmdir() never follow a link in their last component.
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) {
        if (it->second)
            ::rmdir(it->first.c_str());
        else
            ::unlink(it->first.c_str());
    }
    m_created.clear();
}

} // namespace quillon::sevenzip
