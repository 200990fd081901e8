/*
 * Writes a file through a locked temporary sibling and a rename, and cleans up temporaries left by
 * dead writers. An AtomicFile is used as open, then write any number of times, then commit, which
 * calls flush first. discard, also run by the destructor and at the start of open, closes the
 * handle and deletes any temporary not yet renamed. The temporary is named target +
 * ".tmp<stamp>_<counter>" beside the resolved target. The POSIX flock or unshared Windows handle
 * held until commit is what removeStaleTemporaries tests to tell a live writer's file from an
 * abandoned one.
 */
#include "atomicfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillon {
namespace {

#ifdef _WIN32
// On Windows the message gets no system text; the caller has the number in systemError.
std::string reason(int)
{
    return std::string();
}
#else
std::string reason(int code)
{
    return ": " + std::string(std::strerror(code));
}
#endif

// The file a link at `path` names when links are followed, else `path`.
std::filesystem::path resolvedTarget(const std::string &path, bool followLink)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = fs::u8path(path);
    // Only a link is canonicalised. If canonical fails, as for a dangling link, the link path
    // itself stays the target.
    if (followLink && fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    return target;
}

// True when `name` is `stem` + ".tmp<digits>_<digits>", a temporary name open() makes.
bool isTemporaryName(const std::string &name, const std::string &stem)
{
    const std::string prefix = stem + ".tmp";
    // With stem "out.exe": "out.exe.tmp123_4" matches. "out.exe.tmp_4", "out.exe.tmp12" and
    // "out.exe.tmp1_2_3" do not, because both sides of the first '_' must be non-empty digits.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = name.substr(prefix.size());
    const std::size_t bar = rest.find('_');
    const auto digits = [](const std::string &text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return bar != std::string::npos && digits(rest.substr(0, bar)) && digits(rest.substr(bar + 1));
}

#ifndef _WIN32
// Removes `file` when it is a regular file of ours whose lock nobody holds,
// still under its name while the lock is taken.
void removeIfUnheld(const std::filesystem::path &file)
{
    // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps a FIFO from blocking the open.
    // Any open failure just skips the file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held
    {
    };
    struct stat named
    {
    };
    // The file must be regular, owned by the effective user, lockable without waiting (a live
    // AtomicFile holds the lock), and still the same inode under its name. A writer that renamed
    // it in between therefore keeps its file. close releases the lock.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlink(file.c_str());
    ::close(fd);
}
#endif

} // namespace

void removeStaleTemporaries(const std::string &path)
{
    namespace fs = std::filesystem;
    const fs::path target = resolvedTarget(path, true);
    const std::string stem = target.filename().u8string();
    std::error_code ec;
    // A path with no directory part searches the current directory. An unreadable directory sets
    // ec, so the loop never runs, and a failed increment ends it.
    fs::directory_iterator it(target.has_parent_path() ? target.parent_path() : fs::path("."), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!isTemporaryName(it->path().filename().u8string(), stem))
            continue;
#ifdef _WIN32
        // A live writer's handle shares nothing: deleting its file fails.
        DeleteFileW(it->path().c_str());
#else
        removeIfUnheld(it->path());
#endif
    }
}

Error writeFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    int systemError = 0;
    return writeFileAtomically(path, bytes, systemError);
}

Error writeFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes,
                          int &systemError, const AtomicWriteOptions &options)
{
    AtomicFile file(path, options);
    Error e = file.open(systemError);
    if (e.ok())
        e = file.write(bytes.data(), bytes.size(), systemError);
    if (e.ok())
        e = file.commit(systemError);
    return e;
}

AtomicFile::AtomicFile(std::string path, const AtomicWriteOptions &options)
    : m_path(std::move(path)), m_options(options)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

Error AtomicFile::open(int &systemError)
{
    namespace fs = std::filesystem;
    systemError = 0;
    discard();
    const fs::path target = resolvedTarget(m_path, m_options.followLink);
    // The counter is shared by every AtomicFile in the process, so two opens in the same clock
    // tick still get different names. For "a.bin", a name looks like "a.bin.tmp" + (stamp %
    // 1000000007) + "_" + counter.
    static std::atomic<unsigned> counter{0};
    const auto temporaryName = [&target] {
        const auto stamp = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        fs::path temp = target;
        temp += ".tmp" + std::to_string(stamp % 1000000007ull) + "_" + std::to_string(++counter);
        return temp;
    };
    // m_target holds the resolved path, so commit renames onto a followed link's target while
    // messages keep m_path.
    m_target = target.u8string();
    m_written = 0;
    m_flushed = false;

#ifdef _WIN32
    const fs::path temp = temporaryName();
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        systemError = static_cast<int>(GetLastError());
        return Error(ErrorKind::Io, 0, "cannot create a temporary file next to " + m_path);
    }
    m_file = reinterpret_cast<std::intptr_t>(file);
    m_temp = temp.u8string();
#else
    struct stat info
    {
    };
    // A directory gives EISDIR and any other non-regular, non-link entry gives ENOTSUP. A missing
    // target passes, since a new file will be created.
    if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        systemError = S_ISDIR(info.st_mode) ? EISDIR : ENOTSUP;
        return Error(ErrorKind::Io, 0, "cannot replace " + m_path + reason(systemError));
    }
    m_mode = m_options.mode;
    // A negative mode copies the existing file's permission bits, with stat following a link. With
    // no file it stays negative: the temporary gets 0666 less the umask and flush skips fchmod.
    if (m_mode < 0 && ::stat(target.c_str(), &info) == 0)
        m_mode = static_cast<int>(info.st_mode & 07777);
    // The lock is taken right after the file appears; a remover that took it
    // first is about to unlink the file, so it is left to it for a new name.
    for (int attempt = 0;; ++attempt) {
        const fs::path temp = temporaryName();
        // O_EXCL makes creation fail on an existing name instead of reusing another writer's file.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              m_mode >= 0 ? static_cast<mode_t>(m_mode) : 0666);
        if (fd < 0) {
            systemError = errno;
            return Error(ErrorKind::Io, 0,
                         "cannot create a temporary file next to " + m_path + reason(systemError));
        }
        // A failed flock means a remover holds the lock and will unlink the file, so it is closed
        // and retried under a new name. After nine attempts (0 to 8) the last errno is reported.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_file = fd;
            m_temp = temp.u8string();
            break;
        }
        systemError = errno;
        ::close(fd);
        if (attempt == 8)
            return Error(ErrorKind::Io, 0,
                         "cannot create a temporary file next to " + m_path + reason(systemError));
    }
#endif
    return Error();
}

Error AtomicFile::write(const std::uint8_t *data, std::size_t size, int &systemError)
{
    systemError = 0;
    // m_file is -1 before open and after commit or discard; writing then reports EBADF.
    if (m_file == -1) {
        systemError = EBADF;
        return Error(ErrorKind::Io, m_written, "cannot write " + m_path);
    }
    std::size_t done = 0;
#ifdef _WIN32
    const HANDLE file = reinterpret_cast<HANDLE>(m_file);
    while (done < size) {
        // WriteFile takes a DWORD count, so the data goes in chunks of at most 1 GiB (1 << 30
        // bytes).
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD written = 0;
        // A successful call that wrote zero bytes counts as a failure. When no error code is set,
        // ERROR_HANDLE_DISK_FULL is used.
        if (!WriteFile(file, data + done, chunk, &written, nullptr) || written == 0) {
            systemError = static_cast<int>(GetLastError());
            if (systemError == 0)
                systemError = ERROR_HANDLE_DISK_FULL;
            break;
        }
        done += written;
    }
#else
    const int fd = static_cast<int>(m_file);
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Interrupted writes are retried and partial writes loop. A zero-byte write is reported as
        // ENOSPC.
        if (n <= 0) {
            systemError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
#endif
    // Bytes actually written are counted even on failure, so the Error's offset is where writing
    // stopped.
    m_written += done;
    if (systemError != 0)
        return Error(ErrorKind::Io, m_written, "cannot write " + m_path + reason(systemError));
    return Error();
}

Error AtomicFile::flush(int &systemError)
{
    systemError = 0;
    if (m_file == -1) {
        systemError = EBADF;
        return Error(ErrorKind::Io, m_written, "cannot write " + m_path);
    }
    // A file already flushed is not synced again, so commit after an explicit flush does not
    // repeat the work.
    if (m_flushed)
        return Error();
#ifdef _WIN32
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(m_file)))
        systemError = static_cast<int>(GetLastError());
#else
    const int fd = static_cast<int>(m_file);
    // fchmod is not filtered by the umask, so the new file gets exactly the requested or copied
    // bits before the fsync.
    if (m_mode >= 0 && ::fchmod(fd, static_cast<mode_t>(m_mode)) != 0)
        systemError = errno;
    if (systemError == 0 && ::fsync(fd) != 0)
        systemError = errno;
#endif
    if (systemError != 0)
        return Error(ErrorKind::Io, m_written, "cannot write " + m_path + reason(systemError));
    m_flushed = true;
    return Error();
}

Error AtomicFile::commit(int &systemError)
{
    // A failed flush discards the temporary, leaving the target untouched.
    Error e = flush(systemError);
    if (e.failed()) {
        discard();
        return e;
    }
#ifdef _WIN32
    // The unshared handle must be closed before MoveFileExW can move the file. m_temp is kept so
    // that discard deletes the temporary if the move fails.
    if (!CloseHandle(reinterpret_cast<HANDLE>(m_file)))
        systemError = static_cast<int>(GetLastError());
    m_file = -1;
    const std::wstring temp = std::filesystem::u8path(m_temp).wstring();
    const std::wstring target = std::filesystem::u8path(m_target).wstring();
    if (systemError == 0 && !MoveFileExW(temp.c_str(), target.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        systemError = static_cast<int>(GetLastError());
#else
    // Renamed while still locked, so no remover takes it for a dead writer's.
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        systemError = errno;
    } else {
        // The name is cleared only on success, so after a failed rename discard still deletes the
        // temporary.
        m_temp.clear();
    }
    // A close failure is reported only when the rename succeeded; the target then already holds
    // the new bytes.
    if (::close(static_cast<int>(m_file)) != 0 && systemError == 0)
        systemError = errno;
    m_file = -1;
#endif
    if (systemError != 0) {
        discard();
        return Error(ErrorKind::Io, m_written, "cannot write " + m_path + reason(systemError));
    }
    m_temp.clear();
    return Error();
}

void AtomicFile::discard()
{
#ifdef _WIN32
    // Afterwards no handle and no temporary name remain, so a second call does nothing.
    if (m_file != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_file));
    if (!m_temp.empty())
        DeleteFileW(std::filesystem::u8path(m_temp).c_str());
#else
    if (m_file != -1)
        ::close(static_cast<int>(m_file));
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
#endif
    m_file = -1;
    m_temp.clear();
}

} // namespace quillon
