// Windows platform layer of the self-extractor module.
// Wide-character calls and "\\?\" long paths throughout.
#include "launcher_win.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace quillon::sfx {
namespace {

// Owns a handle and closes it on every way out; null and
// INVALID_HANDLE_VALUE hold nothing.
class Handle
{
public:
    // Takes ownership of `handle`; the default holds nothing, so a Handle that was never given a
    // real handle closes nothing on destruction.
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~Handle()
    {
        // Both null (what CreateJobObjectW or OpenProcess return on failure) and
        // INVALID_HANDLE_VALUE (what CreateFileW returns) count as empty, so a Handle built from
        // any failed call is destroyed without a CloseHandle.
        if (*this)
            CloseHandle(m_handle);
    }
    // Copying is deleted so that no two Handles ever own, and close, the same handle.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return m_handle; }
    // Closes the held handle before taking the new one; passing a failed result leaves the Handle
    // empty, which is how Program's members are later tested with `if (program.job)`.
    void reset(HANDLE handle)
    {
        if (*this)
            CloseHandle(m_handle);
        m_handle = handle;
    }
    explicit operator bool() const
    {
        return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

// The system's text for `code`; `subject` (a path) takes the place of its
// "%1", other inserts are dropped.
std::wstring systemErrorText(DWORD code, const std::wstring &subject)
{
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW store a LocalAlloc'ed pointer in
    // `buffer`, which is why its address is passed as LPWSTR and it is freed with LocalFree.
    wchar_t *buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // IGNORE_INSERTS keeps "%1" and the other markers in the text for fillMessageInserts; a code
    // with no system text gives len 0 and an empty text, so only the number remains.
    const DWORD len =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = len && buffer ? std::wstring(buffer, len) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    // Trailing ".", CR and LF are trimmed so the code can follow: code 2, "The system cannot find
    // the file specified.\r\n", ends as "The system cannot find the file specified (2)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return fillMessageInserts(text, subject) + L" (" + utf8ToWide(std::to_string(code)) + L")";
}

} // namespace

// Reads GetLastError when called, so a caller must evaluate it before any other system call; the
// trace calls below build their argument, and so call this, before trace runs.
std::string win::lastErrorText(const std::wstring &subject)
{
    return wideToUtf8(systemErrorText(GetLastError(), subject));
}

std::wstring win::longPath(const std::wstring &path)
{
    // A path already in "\\?\" form is returned untouched, so calling this twice changes nothing.
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    std::wstring full = path;
    // With a zero size GetFullPathNameW returns the length needed including the terminator; the
    // second call returns the length without it, so success means got < need. Otherwise `full`
    // stays the given path, unresolved, and only gets the prefix.
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need) {
        std::wstring buffer(need, L'\0');
        const DWORD got = GetFullPathNameW(path.c_str(), need, buffer.data(), nullptr);
        if (got && got < need) {
            buffer.resize(got);
            full = buffer;
        }
    }
    // A UNC path takes the UNC form: "\\server\share\x" becomes "\\?\UNC\server\share\x"; a drive
    // path such as "C:\a\..\b" resolves to "C:\b" and becomes "\\?\C:\b".
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {

using win::lastErrorText;
using win::longPath;

// A form of `path` for calls limited to MAX_PATH (process start, working
// directory): without "\\?\" when it fits, else its 8.3 short form when that
// fits, else the long form as it is.
std::wstring plainPath(const std::wstring &path)
{
    // Undoes the two prefixes longPath adds; a path with neither is returned as it is.
    const auto strip = [](const std::wstring &p) {
        if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
            return L"\\\\" + p.substr(8);
        if (p.rfind(L"\\\\?\\", 0) == 0)
            return p.substr(4);
        return p;
    };
    const std::wstring plain = strip(path);
    // A plain form shorter than MAX_PATH - 12 is used at once: a 230-character path is returned
    // plain, a 250-character one goes on to the short form.
    if (plain.size() < MAX_PATH - 12)
        return plain;
    // The short form is asked for the long path, so a path longer than MAX_PATH still resolves; it
    // returns 0 on failure, for instance when the file does not exist, and the long form is kept.
    const DWORD need = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (need) {
        std::wstring buffer(need, L'\0');
        const DWORD got = GetShortPathNameW(path.c_str(), buffer.data(), need);
        if (got && got < need) {
            buffer.resize(got);
            const std::wstring shortPlain = strip(buffer);
            if (shortPlain.size() < MAX_PATH - 12)
                return shortPlain;
        }
    }
    // Neither form fits: the "\\?\" form is returned, and the caller's MAX_PATH-limited call gets
    // it as it is.
    return path;
}

// Archive paths use "/"; under "\\?\" the system does not turn "/" into "\", so it is done here.
// `root` has no trailing separator: "\\?\C:\T\r" and "bin/app.exe" give "\\?\C:\T\r\bin\app.exe".
std::wstring childPath(const std::wstring &root, const std::string &relative)
{
    std::wstring rel = utf8ToWide(relative);
    std::replace(rel.begin(), rel.end(), L'/', L'\\');
    return root + L"\\" + rel;
}

// Creates each folder along `relative`, one component at a time; with includeLast false the last
// component is taken as a file name and left out: "a/b/c.txt" creates "a" and "a/b", with true
// also "a/b/c.txt".
bool makeDirectories(const std::wstring &root, const std::string &relative, bool includeLast)
{
    std::size_t pos = 0;
    while (true) {
        const std::size_t slash = relative.find('/', pos);
        if (slash == std::string::npos && !includeLast)
            return true;
        const std::wstring dir = childPath(root, relative.substr(0, slash));
        // An existing folder is accepted; an existing file, a missing entry or a reparse point (a
        // junction or link) fails the entry, so no file is created through a link.
        if (!CreateDirectoryW(dir.c_str(), nullptr)) {
            const DWORD attributes = GetFileAttributesW(dir.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                return false;
        }
        if (slash == std::string::npos)
            return true;
        pos = slash + 1;
    }
}

// Reads the Mark-of-the-Web of the running file, if it has one.
std::string readZoneIdentifier(const std::wstring &ownPath)
{
    // The mark is the alternate data stream "Zone.Identifier" of the running file; a file without
    // it fails to open and gives an empty string, which turns copying off.
    const std::wstring stream = longPath(ownPath) + L":Zone.Identifier";
    HANDLE file = CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    // At most 64 KiB are read, in a single ReadFile; a failed read gives an empty string as well.
    std::string data(64 * 1024, '\0');
    DWORD got = 0;
    if (!ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr))
        got = 0;
    CloseHandle(file);
    data.resize(got);
    return data;
}

// Writes extracted entries below m_root in two ways: streamed, one file at a time through m_file
// and m_buffer (beginFile, write, endFile), or in place, each block writing into its own
// PlacedFile (createInPlace, writeInPlace, closeInPlace, then placeInPlace or dropInPlace). Both
// end in finishFile, which sets time, zone stream and attributes.
class FileSink : public sevenzip::Sink
{
public:
    // The zone stream is read once here and the same bytes go to every file; `ctx` is held by
    // reference and must outlive the sink.
    FileSink(const Context &ctx, const std::wstring &root)
        : m_ctx(ctx), m_root(root), m_zone(readZoneIdentifier(ctx.ownPath))
    {
        m_buffer.reserve(kBufferSize);
        if (ctx.trace && !m_zone.empty())
            trace(ctx, "copying the Zone.Identifier stream to every file");
    }
    ~FileSink() override
    {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    // A folder entry creates its whole path, last component included.
    bool directory(const sevenzip::Entry &entry) override
    {
        return makeDirectories(m_root, entry.path, true);
    }

    // CREATE_ALWAYS replaces a file of the same name, and share mode 0 keeps other openers out
    // while it is written; on failure m_file is INVALID_HANDLE_VALUE and false fails the entry.
    bool beginFile(const sevenzip::Entry &entry) override
    {
        if (!makeDirectories(m_root, entry.path, false))
            return false;
        m_path = childPath(m_root, entry.path);
        m_file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (m_file == INVALID_HANDLE_VALUE && m_ctx.trace)
            trace(m_ctx, "cannot create " + entry.path + ": " + lastErrorText(m_path));
        m_buffer.clear();
        return m_file != INVALID_HANDLE_VALUE;
    }

    // With the 256 KiB buffer holding 200 KiB, a 100 KiB write first flushes the 200 KiB and then
    // buffers the 100; a 300 KiB write flushes and goes straight to the file. Flushing always
    // comes first, so bytes keep their order.
    bool write(const std::uint8_t *data, std::size_t size) override
    {
        if (m_buffer.size() + size > kBufferSize && !flush())
            return false;
        if (size >= kBufferSize)
            return writeAll(data, size);
        m_buffer.insert(m_buffer.end(), data, data + size);
        return true;
    }

    // A failed flush passes ok false: finishFile still closes the handle but sets no time, zone or
    // attributes.
    bool endFile(const sevenzip::Entry &entry) override
    {
        const bool ok = flush();
        return finishFile(m_file, m_path, entry, ok);
    }

    // Blocks decoded side by side write straight into their files: WriteFile
    // at an offset, which the system orders on a handle opened for
    // synchronous use.
    struct PlacedFile : Placed
    {
        // Owned until closeInPlace closes it, which sets it back to INVALID_HANDLE_VALUE.
        HANDLE file = INVALID_HANDLE_VALUE;
        std::wstring path;
    };
    // Tells the extractor it may use the in-place calls below.
    bool writesInPlace() const override { return true; }
    // Ownership of the PlacedFile goes to the caller as a raw pointer and comes back through
    // placeInPlace or dropInPlace. No sequential-scan flag here, as writes arrive at any offset.
    Placed *createInPlace(const sevenzip::Entry &entry) override
    {
        if (!makeDirectories(m_root, entry.path, false))
            return nullptr;
        auto placed = std::make_unique<PlacedFile>();
        placed->path = childPath(m_root, entry.path);
        placed->file = CreateFileW(placed->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (placed->file == INVALID_HANDLE_VALUE) {
            if (m_ctx.trace)
                trace(m_ctx, "cannot create " + entry.path + ": " + lastErrorText(placed->path));
            return nullptr;
        }
        return placed.release();
    }
    // Each call writes at its own offset, so blocks may arrive in any order; the 64-bit offset is
    // split into the OVERLAPPED's halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    bool writeInPlace(Placed &placed, std::uint64_t offset, const std::uint8_t *data,
                      std::size_t size) override
    {
        auto &file = static_cast<PlacedFile &>(placed);
        while (size > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD done = 0;
            // A write that reports zero bytes fails the call, so the loop cannot spin without
            // progress.
            if (!WriteFile(file.file, data, chunk, &done, &at) || done == 0)
                return false;
            data += done;
            size -= done;
            offset += done;
        }
        return true;
    }
    // Closes the file and applies time, zone and attributes; the PlacedFile itself lives on until
    // placeInPlace or dropInPlace.
    bool closeInPlace(Placed &placed, const sevenzip::Entry &entry) override
    {
        auto &file = static_cast<PlacedFile &>(placed);
        return finishFile(file.file, file.path, entry, true);
    }
    // The files were written at their final paths, so placing only frees the record.
    bool placeInPlace(Placed *placed, const sevenzip::Entry &) override
    {
        delete placed; // the private folder is the files' place
        return true;
    }
    // Takes the record back, closes a handle that closeInPlace did not close, and deletes the
    // partly written file.
    void dropInPlace(Placed *placed) override
    {
        std::unique_ptr<PlacedFile> file(static_cast<PlacedFile *>(placed));
        if (file->file != INVALID_HANDLE_VALUE)
            CloseHandle(file->file);
        DeleteFileW(file->path.c_str());
    }

private:
    // Streamed writes are gathered into calls of up to 256 KiB.
    static constexpr std::size_t kBufferSize = 256 * 1024;

    // WriteFile takes a DWORD length, so data goes in chunks of at most 1 GiB: 3 GiB take three
    // calls, more if a call writes less.
    bool writeAll(const std::uint8_t *data, std::size_t size)
    {
        while (size > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(m_file, data, chunk, &done, nullptr) || done == 0)
                return false;
            data += done;
            size -= done;
        }
        return true;
    }

    // Sets the time, closes `file`, then copies the zone stream and sets the
    // attributes; `ok` false: the data was not all written.
    bool finishFile(HANDLE &file, const std::wstring &path, const sevenzip::Entry &entry, bool ok)
    {
        // The entry's time is split into a FILETIME's two 32-bit halves and set as the last-write
        // time only, before the close, as it needs the open handle.
        if (ok && entry.hasModificationTime) {
            FILETIME time;
            time.dwLowDateTime = static_cast<DWORD>(entry.modificationTime);
            time.dwHighDateTime = static_cast<DWORD>(entry.modificationTime >> 32);
            SetFileTime(file, nullptr, nullptr, &time);
        }
        // A failed close also fails the file; the handle is reset so no later close touches it
        // again.
        ok = CloseHandle(file) && ok;
        file = INVALID_HANDLE_VALUE;
        if (ok && !m_zone.empty())
            writeZone(path);
        // Only read-only, hidden and system are copied, and after the zone stream, since a
        // read-only file refuses the write open of a new stream.
        if (ok && entry.hasAttributes) {
            const DWORD keep =
                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
            if (const DWORD attributes = entry.attributes & keep)
                SetFileAttributesW(path.c_str(), attributes);
        }
        return ok;
    }

    // The buffer is emptied even when the write failed.
    bool flush()
    {
        const bool ok = writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }

    // A stream that cannot be created or written is left out without failing the file.
    void writeZone(const std::wstring &path)
    {
        const std::wstring stream = path + L":Zone.Identifier";
        HANDLE file = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        DWORD done = 0;
        WriteFile(file, m_zone.data(), static_cast<DWORD>(m_zone.size()), &done, nullptr);
        CloseHandle(file);
    }

    // m_path and m_file serve the streamed file in progress; PlacedFile keeps its own pair.
    const Context &m_ctx;
    std::wstring m_root;
    std::string m_zone;
    std::wstring m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace

// Removes `dir` depth first; each entry is tried even after a failure so as much as possible goes,
// and the result is false if any removal failed or `stop` was set.
bool win::removeDirectoryTree(const std::wstring &dir, const std::atomic<bool> *stop)
{
    bool ok = true;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // A set `stop` ends the walk at once, leaving the remaining entries and the folder
            // itself in place.
            if (stop && *stop) {
                ok = false;
                break;
            }
            const std::wstring path = dir + L"\\" + name;
            const DWORD attributes = found.dwFileAttributes;
            // DeleteFileW refuses a read-only file, so the attribute is cleared first.
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A junction or link: remove the link, never what it points to.
                const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                         ? RemoveDirectoryW(path.c_str())
                                         : DeleteFileW(path.c_str());
                ok = removed && ok;
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                ok = removeDirectoryTree(path, stop) && ok;
            } else {
                ok = DeleteFileW(path.c_str()) && ok;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // A folder that is already gone counts as removed; a failed search still tries the folder.
    if (!RemoveDirectoryW(dir.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ok = false;
    return ok;
}

namespace {

using win::removeDirectoryTree;

// The UTF-8 bytes are written as they are; a process without a standard error handle writes
// nothing.
void writeStderr(const std::string &text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    DWORD done = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

} // namespace

namespace platform {

// The long form lets the module be read from a path longer than MAX_PATH.
std::unique_ptr<Input> openInput(const NativeString &path)
{
    return openFileInput(longPath(path));
}

// The options come from a resource of the running module, not from `Input`; `found` is true once
// the resource exists, even when it then fails to load.
Error readRunOptions(Context &ctx, Input &, bool &found)
{
    found = false;
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(kRunOptionsName),
                               MAKEINTRESOURCEW(kRunOptionsType));
    if (!info)
        return {};
    found = true;
    HGLOBAL loaded = LoadResource(nullptr, info);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return Error(ErrorKind::Io, 0, "cannot load the run options");
    return decodeRunOptions(static_cast<const std::uint8_t *>(data), SizeofResource(nullptr, info),
                            ctx.runOptions);
}

// GetTempPathW returns the length needed, terminator included, when the buffer is too small, and
// the call is repeated with that size.
NativeString tempBase()
{
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD len = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (len > buffer.size()) {
        buffer.assign(len, L'\0');
        len = GetTempPathW(len, buffer.data());
    }
    // A length of 0 (failure) or one still too large empties the buffer and leads to the fallback
    // folder; trailing separators are cut so childPath can add one.
    buffer.resize(len < buffer.size() ? len : 0);
    while (!buffer.empty() && (buffer.back() == L'\\' || buffer.back() == L'/'))
        buffer.pop_back();
    if (buffer.empty())
        buffer = L"C:\\Windows\\Temp";
    return longPath(buffer);
}

// The trailing separator makes GetDiskFreeSpaceExW take the folder as a directory; the count is
// what the caller may use, quotas included.
bool freeSpace(const NativeString &dir, std::uint64_t &bytes)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW((dir + L"\\").c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

// The sink keeps references to `ctx`, so it must not outlive it.
std::unique_ptr<sevenzip::Sink> makeSink(Context &ctx, const NativeString &root)
{
    return std::make_unique<FileSink>(ctx, root);
}

} // namespace platform

namespace {

// True for processes that serve the session rather than the program: the
// console host the system starts for a console program, and the desktop
// process some systems start on demand for the first window. Both end on
// their own once no process uses them, later than the program, so they are
// never waited for.
bool servesTheSession(DWORD processId, std::string &name)
{
    // A process that cannot be opened or named counts as not serving, so it is still waited for.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    wchar_t buffer[1024];
    DWORD length = 1024;
    bool serves = false;
    if (QueryFullProcessImageNameW(process, 0, buffer, &length)) {
        // Only the file name is compared, lower-cased, so "C:\Windows\System32\Conhost.exe"
        // matches; `name` gets the full path either way, for the trace.
        std::wstring path(buffer, length);
        const std::size_t slash = path.find_last_of(L"\\/");
        std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
        for (wchar_t &c : file)
            c = static_cast<wchar_t>(towlower(c));
        serves = file == L"conhost.exe" || file == L"explorer.exe";
        name = wideToUtf8(path);
    }
    CloseHandle(process);
    return serves;
}

// Processes still running in the job, those serving the session left out.
DWORD processesLeftInJob(HANDLE job, std::string &names)
{
    names.clear();
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    // A failed query gives 0, which ends the wait.
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr))
        return 0;
    if (accounting.ActiveProcesses == 0)
        return 0;
    // Room for 256 ids; when more processes are assigned than the list holds, the unfiltered
    // active count is returned and the wait goes on: 300 processes give a list of 256 < 300.
    constexpr DWORD kMaxIds = 256;
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                      kMaxIds * sizeof(ULONG_PTR));
    auto *list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(buffer.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buffer.size()), nullptr) ||
        list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses)
        return accounting.ActiveProcesses;
    DWORD count = 0;
    // Each process not serving the session is counted and named, joined with ", ", with "?" when
    // its name is unknown.
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        std::string name;
        if (!servesTheSession(static_cast<DWORD>(list->ProcessIdList[i]), name)) {
            ++count;
            names += (names.empty() ? "" : ", ") + (name.empty() ? std::string("?") : name);
        }
    }
    return count;
}

// The started program: its process, and the job that holds its tree.
struct Program
{
    // The job and port are empty when they could not be created; inJob is false then, after a
    // failed assignment and for an elevated start, and only the process is waited for.
    Handle job;
    Handle port; // the job's messages
    Handle process;
    bool inJob = false;
};

// A console output's standard input, output and error, handed on to the
// program and nothing else: inheritable copies named in the start's handle
// list, so no other handle of the module (its run lock) can reach it.
class StandardHandles
{
public:
    // Each real standard handle is replaced by an inheritable duplicate; pseudo-handles and failed
    // duplicates keep the original, and with no duplicate at all no list is built and apply
    // returns false.
    StandardHandles()
    {
        const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            const HANDLE handle = GetStdHandle(ids[i]);
            m_handles[i] = handle;
            if (!handle || handle == INVALID_HANDLE_VALUE)
                continue;
            // Before Windows 8 console handles are pseudo-handles (low bits
            // 3) that the console hands on by itself.
            if ((reinterpret_cast<std::uintptr_t>(handle) & 3) == 3)
                continue;
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                m_handles[i] = copy;
                m_copies.push_back(copy);
            }
        }
        if (m_copies.empty())
            return;
        // The first call only reports the list size for one attribute; the second builds it in
        // that buffer.
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_listBuffer.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_listBuffer.data());
        // A list that cannot hold the handles is deleted, so apply returns false instead of
        // handing on a half-built list.
        if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            m_list = list;
            if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                           m_copies.data(), m_copies.size() * sizeof(HANDLE),
                                           nullptr, nullptr)) {
                DeleteProcThreadAttributeList(m_list);
                m_list = nullptr;
            }
        }
    }
    // Must outlive CreateProcessW, as the list points at m_copies; the duplicates are closed here
    // once the child has its own.
    ~StandardHandles()
    {
        if (m_list)
            DeleteProcThreadAttributeList(m_list);
        for (const HANDLE copy : m_copies)
            CloseHandle(copy);
    }
    StandardHandles(const StandardHandles &) = delete;
    StandardHandles &operator=(const StandardHandles &) = delete;

    // Fills `startup`; false when nothing can be handed on by a handle list
    // (the program then gets the console's own handles).
    bool apply(STARTUPINFOEXW &startup) const
    {
        if (!m_list)
            return false;
        // The size of STARTUPINFOEXW, with EXTENDED_STARTUPINFO_PRESENT, tells CreateProcessW that
        // lpAttributeList is there.
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = m_handles[0];
        startup.StartupInfo.hStdOutput = m_handles[1];
        startup.StartupInfo.hStdError = m_handles[2];
        startup.lpAttributeList = m_list;
        return true;
    }

private:
    HANDLE m_handles[3] = {};
    std::vector<HANDLE> m_copies;
    std::vector<std::uint8_t> m_listBuffer;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// The program learns where its output is: its full path and its folder.
void setOutputVariables(const Context &ctx)
{
    // Set in the module's own environment; the child inherits it, as it is started with no
    // environment block of its own.
    SetEnvironmentVariableW(utf8ToWide(kOutputPathVariable).c_str(), ctx.ownPath.c_str());
    SetEnvironmentVariableW(utf8ToWide(kOutputFolderVariable).c_str(),
                            folderOf(ctx.ownPath).c_str());
}

// ERROR_ELEVATION_REQUIRED, which not every SDK's headers name.
constexpr DWORD kElevationRequired = 740;

// A program whose manifest asks for more rights than the module has: started
// through the elevation prompt. It runs outside the job, so only it is
// waited for, not what it starts.
bool startThroughElevationPrompt(const Context &ctx, const std::wstring &exe,
                                 const std::wstring &directory, Program &program,
                                 std::string &error)
{
    if (ctx.trace)
        trace(ctx, "the program asks for elevation: starting it through the elevation prompt; "
                   "the processes it starts are not waited for");
    // shell32 only now: it costs every other start its loading time.
    using ShellExecuteExFn = BOOL(WINAPI *)(SHELLEXECUTEINFOW *);
    const HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto shellExecute =
        shell ? reinterpret_cast<ShellExecuteExFn>(
                    reinterpret_cast<void (*)()>(GetProcAddress(shell, "ShellExecuteExW")))
              : nullptr;
    if (!shellExecute) {
        error = lastErrorText(exe);
        return false;
    }
    // The tail follows the quoted program name on a command line, so its leading blanks are cut
    // for lpParameters: L" -x a" becomes L"-x a".
    std::wstring parameters = ctx.argumentTail;
    parameters.erase(0, parameters.find_first_not_of(L" \t"));
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // NOASYNC makes the call finish the start before it returns; NO_UI keeps error dialogs away
    // when no UI is wanted or the output is a console.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_UNICODE |
                 (ctx.noUi || ctx.console ? SEE_MASK_FLAG_NO_UI : 0);
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!shellExecute(&info) || !info.hProcess) {
        error = lastErrorText(exe);
        return false;
    }
    // The elevated process is owned by Program and waited for alone, as inJob is false.
    program.process.reset(info.hProcess);
    program.inJob = false;
    win::sessionProgramStarted(nullptr, info.hProcess);
    return true;
}

// Starts `relativeExe` below ctx.root with the run's command line, inside a
// job that lets us wait for every process it starts: a window program in
// ctx.root, as when started from its own folder; a console program in the
// caller's working directory with the caller's standard handles.
bool startProgram(Context &ctx, const std::string &relativeExe, Program &program,
                  std::string &error)
{
    // CreateProcessW and the working directory are limited to MAX_PATH, hence the plain form; a
    // console program gets no directory and so keeps the caller's.
    const std::wstring exe = plainPath(childPath(ctx.root, relativeExe));
    const std::wstring directory = ctx.console ? std::wstring() : plainPath(ctx.root);
    // CreateProcessW may write into the command line, so it is passed as a modifiable buffer.
    std::wstring commandLine = L"\"" + exe + L"\"" + ctx.argumentTail;
    if (ctx.trace)
        trace(ctx, "command line: " + wideToUtf8(commandLine));
    setOutputVariables(ctx);

    // A job or port that cannot be created leaves that Handle empty; the start goes on, and the
    // program is then waited for outside a job.
    program.job.reset(CreateJobObjectW(nullptr, nullptr));
    program.port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (program.job && program.port) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
        // The job handle is the key of the job's messages on the port.
        association.CompletionKey = program.job.get();
        association.CompletionPort = program.port.get();
        SetInformationJobObject(program.job.get(), JobObjectAssociateCompletionPortInformation,
                                &association, sizeof association);
    }

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    // Started suspended so it joins the job before running any code, and every process it starts
    // is in the job too.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    std::unique_ptr<StandardHandles> handles;
    if (ctx.console) {
        handles = std::make_unique<StandardHandles>();
        if (handles->apply(startup))
            flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // Handles are inherited only with a handle list, so only the listed copies reach the program.
    const BOOL inherit = (flags & EXTENDED_STARTUPINFO_PRESENT) ? TRUE : FALSE;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                        &info)) {
        // This error comes before any process exists, so the shell start has nothing to clean up.
        if (GetLastError() == kElevationRequired)
            return startThroughElevationPrompt(ctx, exe, directory, program, error);
        error = lastErrorText(exe);
        return false;
    }
    program.process.reset(info.hProcess);
    // A failed assignment only narrows the wait to the program's own process.
    program.inJob = program.job && AssignProcessToJobObject(program.job.get(), info.hProcess);
    if (!program.inJob && ctx.trace)
        trace(ctx, "not in a job (" + lastErrorText() + "): waiting for the program only");
    win::sessionProgramStarted(program.inJob ? program.job.get() : nullptr, info.hProcess);
    // The thread handle is closed when leaving; the thread is resumed only after the job
    // assignment.
    const Handle thread(info.hThread);
    ResumeThread(thread.get());
    return true;
}

// Waits for the program, then for every process it started (those serving
// the session left out); gives the program's exit code.
void waitForProgram(const Context &ctx, const Program &program, int &exitCode)
{
    // The exit code is read once the program's own process ends; its children are waited for after
    // it.
    WaitForSingleObject(program.process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(program.process.get(), &code);
    exitCode = static_cast<int>(code);

    // Checks again on each job message, at most every 500 ms, or every 200 ms without a port,
    // until only processes serving the session remain: a remaining conhost.exe alone gives 0 and
    // ends the wait.
    while (program.inJob) {
        std::string names;
        const DWORD remaining = processesLeftInJob(program.job.get(), names);
        if (remaining == 0)
            break;
        if (ctx.trace)
            trace(ctx, "waiting for " + std::to_string(remaining) +
                           " process(es) the program started: " + names);
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        if (!program.port ||
            !GetQueuedCompletionStatus(program.port.get(), &message, &key, &overlapped, 500)) {
            if (!program.port)
                Sleep(200);
        }
    }
}

} // namespace

namespace platform {

// True once the program started, whatever its exit code; unlike the POSIX wait, this one has no
// failure to report.
bool runProgram(Context &ctx, const std::string &relativeExe, int &exitCode, std::string &error)
{
    Program program;
    if (!startProgram(ctx, relativeExe, program, error))
        return false;
    // The program runs: the sweep costs it no time.
    startSweep(ctx);
    // The sweep runs while the program does and is finished once the program and its processes
    // have ended.
    waitForProgram(ctx, program, exitCode);
    finishSweep(ctx);
    return true;
}

bool removeTree(Context &ctx, const NativeString &root)
{
    // The module's hold on the folder is closed first, or the folder could not be removed.
    if (ctx.rootHold != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(ctx.rootHold));
        ctx.rootHold = -1;
    }
    // Files may stay locked briefly after their process ended (scanners, the
    // loader); retry for a few seconds.
    // A session that ends leaves a few seconds: what remains is swept later.
    const int attempts = win::sessionEnding() ? 5 : 30;
    // Up to 30 tries 200 ms apart, about six seconds; a session that ends allows 5, about one
    // second.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Done when the tree is removed or the root is already gone.
        if (removeDirectoryTree(root) ||
            GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)
            return true;
        // Only the first failure is traced, not each retry.
        if (ctx.trace && attempt == 0)
            trace(ctx, "files still in use, retrying the clean-up");
        Sleep(200);
    }
    return false;
}

void showError(const Context &ctx, const std::string &title, const std::string &message)
{
    // Standard error always gets the message; a box appears only when UI is allowed and the output
    // is not a console.
    writeStderr(title + ": " + message + "\n");
    // A console output reports on its console only, as console programs do.
    if (ctx.noUi || ctx.console)
        return;
    MessageBoxW(nullptr, utf8ToWide(message).c_str(), utf8ToWide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void writeTrace(const Context &ctx, const std::string &line)
{
    // Each line is appended by opening and closing the file, with read and write sharing so other
    // processes can read or append meanwhile.
    const std::string text = "quillon-sfx: " + line + "\n";
    if (!ctx.traceFile.empty()) {
        HANDLE file =
            CreateFileW(ctx.traceFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
            CloseHandle(file);
        }
        return;
    }
    // Without a trace file the line goes both to a debugger's output and to standard error.
    OutputDebugStringW(utf8ToWide(text).c_str());
    writeStderr(text);
}

} // namespace platform
} // namespace quillon::sfx
