/*
 * Runs the launcher's whole flow. run() opens its own file, finds the configuration and archive,
 * reads the run options and opens the archive with the key they give. It checks and finds
 * ExecuteFile, then either prepares a kept folder or checks free space, makes a private directory
 * and extracts into it, and hands over to runExtracted. Every failure goes through fail(), which
 * calls finishRun before showing the error, and finishRun tells kept runs from temporary ones by
 * ctx.keptOutput. Beside the flow are the pure helpers for names, paths, lock text, message
 * inserts and PE fields.
 */
#include "bytereader.h"
#include "kept.h"
#include "launcher.h"
#include "sweep.h"

#include <algorithm>

namespace quillon::sfx {

// Defined here, where sweep.h makes SweepRun a complete type, so that the unique_ptr member can
// destroy it.
Context::Context() = default;
Context::~Context() = default;

// Builds the trace text only when tracing is on.
#define QSFX_TRACE(ctx, text)                                                                      \
    do {                                                                                           \
        if ((ctx).trace)                                                                           \
            trace((ctx), (text));                                                                  \
    } while (false)

void trace(const Context &ctx, const std::string &line)
{
    // Checked again so that direct calls also do nothing when tracing is off. The macro adds to
    // this by not building the text at all.
    if (ctx.trace)
        platform::writeTrace(ctx, line);
}

namespace {

char asciiLower(char c)
{
    // Only A to Z change, so the bytes of non-ASCII UTF-8 characters compare exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string megabytes(std::uint64_t bytes)
{
    // Rounds up: 1 byte gives "1 MB", 1048577 bytes give "2 MB", and 0 gives "0 MB".
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

} // namespace

std::string fileStem(const NativeString &path)
{
    const std::string name = [&] {
#ifdef _WIN32
        const std::string utf8 = wideToUtf8(path);
#else
        const std::string &utf8 = path;
#endif
        const auto slash = utf8.find_last_of("/\\");
        return slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
    }();
    const auto dot = name.rfind('.');
    // "C:\a\setup.tar.exe" gives "setup.tar". A name whose only dot is first, such as ".profile",
    // is kept whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::wstring commandLineTail(const std::wstring &commandLine)
{
    bool quoted = false;
    std::size_t i = 0;
    for (; i < commandLine.size(); ++i) {
        const wchar_t c = commandLine[i];
        if (c == L'"')
            quoted = !quoted;
        else if (!quoted && (c == L' ' || c == L'\t'))
            break;
    }
    // `"C:\My App\x.exe" -a` gives ` -a`, keeping the leading blank. With no blank outside quotes
    // the tail is empty.
    return commandLine.substr(i);
}

std::wstring fillMessageInserts(const std::wstring &message, const std::wstring &first)
{
    const auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    const auto isPunctuation = [](wchar_t c) {
        return c == L'.' || c == L',' || c == L';' || c == L':' || c == L')';
    };
    std::wstring out;
    out.reserve(message.size() + first.size());
    for (std::size_t i = 0; i < message.size();) {
        // A '%' not followed by a digit, and "%0", are copied as they are.
        if (message[i] != L'%' || i + 1 >= message.size() || !isDigit(message[i + 1]) ||
            message[i + 1] == L'0') {
            out.push_back(message[i++]);
            continue;
        }
        // "%N" or "%NN", then an optional "!format!".
        std::size_t end = i + 2;
        unsigned number = static_cast<unsigned>(message[i + 1] - L'0');
        if (end < message.size() && isDigit(message[end])) {
            number = number * 10 + static_cast<unsigned>(message[end] - L'0');
            ++end;
        }
        // A "!format!" part with no closing '!' is left in the output.
        if (end < message.size() && message[end] == L'!') {
            const std::size_t close = message.find(L'!', end + 1);
            if (close != std::wstring::npos)
                end = close + 1;
        }
        i = end;
        // With an empty `first`, "%1" is dropped like any other insert.
        if (number == 1 && !first.empty()) {
            out += first;
            continue;
        }
        const bool atEnd = i >= message.size();
        const bool blankBefore = !out.empty() && out.back() == L' ';
        // "in use by %2." gives "in use by.", because the blank before the insert goes when
        // punctuation follows. "%2 failed" gives "failed", because a blank after an insert at the
        // start is skipped.
        if (blankBefore && (atEnd || message[i] == L' ' || isPunctuation(message[i])))
            out.pop_back();
        else if (out.empty() && !atEnd && message[i] == L' ')
            ++i;
    }
    return out;
}

bool isSafeRelativePath(const std::string &path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\')
        return false;
    std::size_t start = 0;
    // Using `<=` lets a trailing separator produce an empty last part, so "a/" fails just as
    // "a//b", "../x" and "C:x" do, while "bin/app.exe" passes.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part) {
            // ':' would name a drive or an alternate data stream.
            if (static_cast<unsigned char>(c) < 0x20 || c == ':')
                return false;
        }
        start = end + 1;
    }
    return true;
}

std::string runLockText(std::uint64_t volume, std::uint64_t fileIndex)
{
    // Lowercase hex without leading zeros: volume 0x1f and index 0 give "quillon-sfx run 1f-0\n",
    // at most 50 bytes in all.
    const auto hex = [](std::uint64_t value) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        do {
            text.insert(text.begin(), digits[value & 15]);
            value >>= 4;
        } while (value);
        return text;
    };
    return "quillon-sfx run " + hex(volume) + "-" + hex(fileIndex) + "\n";
}

bool isRunLockText(const std::string &text)
{
    const std::string prefix = "quillon-sfx run ";
    // The prefix check comes before back(), so an empty text fails without reaching it. The
    // identity after the marker is not checked here.
    return text.size() <= kRunLockMaxSize && text.compare(0, prefix.size(), prefix) == 0 &&
           text.back() == '\n';
}

bool isRunFolderName(const std::string &name)
{
    constexpr std::size_t prefix = 5; // "qsfx-"
    // "qsfx-a1B2c3" (six characters after the prefix) passes, and "qsfx-abc" is too short.
    if (name.compare(0, prefix, "qsfx-") != 0 || name.size() < prefix + 6 ||
        name.size() > prefix + 40)
        return false;
    return std::all_of(name.begin() + prefix, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::string runFolderOfLock(const std::string &lockName)
{
    const std::string suffix = kRunLockSuffix;
    // "qsfx-abcdef.lock" gives "qsfx-abcdef". ".lock" alone, or a name that is not a run folder,
    // gives an empty string.
    if (lockName.size() <= suffix.size() ||
        lockName.compare(lockName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string folder = lockName.substr(0, lockName.size() - suffix.size());
    return isRunFolderName(folder) ? folder : std::string();
}

NativeString folderOf(const NativeString &path)
{
#ifdef _WIN32
    const auto slash = path.find_last_of(L"\\/");
#else
    const auto slash = path.find_last_of('/');
#endif
    if (slash == NativeString::npos)
        return NativeString();
    // A root keeps its separator: "/", "C:\\".
    const bool root = slash == 0 || path[slash - 1] == ':';
    return path.substr(0, root ? slash + 1 : slash);
}

std::uint16_t peSubsystem(const std::uint8_t *image, std::size_t size)
{
    const ByteReader r(image, size);
    std::uint16_t mz = 0, magic = 0, subsystem = 0;
    std::uint32_t lfanew = 0, signature = 0;
    // Any read that peekAt refuses, or a wrong DOS or PE signature, gives 0.
    if (!r.peekAt(0, mz) || mz != 0x5A4D || !r.peekAt(0x3C, lfanew) ||
        !r.peekAt(lfanew, signature) || signature != 0x4550)
        return 0;
    // The optional header follows the 20-byte file header; Subsystem is at
    // the same place in PE32 and PE32+.
    const std::uint64_t optional = std::uint64_t{lfanew} + 24;
    if (!r.peekAt(optional, magic) || (magic != 0x10B && magic != 0x20B) ||
        !r.peekAt(optional + 68, subsystem))
        return 0;
    return subsystem;
}

ConsoleEventAction consoleEventAction(unsigned long event, bool programStarted)
{
    switch (event) {
    case 0: // CTRL_C_EVENT
    case 1: // CTRL_BREAK_EVENT
        // Before the program starts, Ctrl+C ends the launcher the default way, and its folder is
        // left for a later sweep.
        return programStarted ? ConsoleEventAction::LeaveToProgram : ConsoleEventAction::Default;
    case 2: // CTRL_CLOSE_EVENT
    case 5: // CTRL_LOGOFF_EVENT
    case 6: // CTRL_SHUTDOWN_EVENT
        return ConsoleEventAction::EndProgram;
    default:
        return ConsoleEventAction::Default;
    }
}

std::string findExecutable(const std::vector<sevenzip::Entry> &entries, const std::string &name,
                           bool caseInsensitive)
{
    std::string wanted = name;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (const auto &entry : entries) {
        // Comparing lengths first skips most entries cheaply. Only the wanted name is converted to
        // '/', so entry paths are compared as the archive gives them.
        if (entry.isDirectory || entry.path.size() != wanted.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < wanted.size() && same; ++i) {
            same = caseInsensitive ? asciiLower(entry.path[i]) == asciiLower(wanted[i])
                                   : entry.path[i] == wanted[i];
        }
        // Returns the entry's own spelling: wanted "Bin\App.EXE" matching "bin/app.exe" without
        // case gives "bin/app.exe".
        if (same)
            return entry.path;
    }
    return {};
}

namespace {

#ifdef _WIN32
// Paths as users know them: without the "\\?\" long-path prefix.
std::string display(const NativeString &path)
{
    // "\\?\UNC\srv\s\x" is shown as "\\srv\s\x", and "\\?\C:\x" as "C:\x".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + wideToUtf8(path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return wideToUtf8(path.substr(4));
    return wideToUtf8(path);
}
#else
const std::string &display(const NativeString &path)
{
    return path;
}
#endif

// Removes the private directory and lets go of its lock; a directory that
// cannot be removed keeps its lock file for a later start to sweep.
void finishRun(Context &ctx)
{
    // A kept folder is not removed. Clearing root keeps later code from removing it, and its lock
    // is released with its file left in place.
    if (!ctx.keptOutput.empty()) {
        finishKeptRun(ctx);
        ctx.keptOutput.clear();
        ctx.root.clear();
        platform::releaseRunLock(ctx, false); // the run is over (the session's end waits for it)
        return;
    }
    // Nothing has been made yet, so there is nothing to remove.
    if (ctx.root.empty())
        return;
    const bool removed = platform::removeTree(ctx, ctx.root);
    if (!removed)
        QSFX_TRACE(ctx, "could not remove " + display(ctx.root) + " completely");
    else
        QSFX_TRACE(ctx, "removed " + display(ctx.root));
    // The lock file is deleted only when the tree is gone, so a folder that stays can still be
    // found by its lock.
    platform::releaseRunLock(ctx, removed);
    ctx.root.clear();
}

int fail(Context &ctx, const std::string &title, const std::string &message)
{
    QSFX_TRACE(ctx, "error: " + message);
    // Cleans up before the message is shown, so removal does not wait for the user to close it.
    finishRun(ctx);
    platform::showError(ctx, title, message);
    return kLauncherFailure;
}

// Runs the program from ctx.root and cleans up after it.
int runExtracted(Context &ctx, const std::string &title, const std::string &executable)
{
    QSFX_TRACE(ctx, "starting " + executable);
    int exitCode = 0;
    std::string reason;
    // A start failure goes through fail(), which removes the extraction. On success the program's
    // exit code becomes the launcher's.
    if (!platform::runProgram(ctx, executable, exitCode, reason))
        return fail(ctx, title,
                    "Cannot start " + ctx.payload.config.executeFile + ": " + reason + ".");
    QSFX_TRACE(ctx, "program ended with exit code " + std::to_string(exitCode));
    finishRun(ctx);
    return exitCode;
}

} // namespace

int run(Context &ctx)
{
    std::string title = fileStem(ctx.ownPath);
    QSFX_TRACE(ctx, "launcher: " + display(ctx.ownPath));

    const auto input = platform::openInput(ctx.ownPath);
    if (!input)
        return fail(ctx, title, "Cannot read the program file " + display(ctx.ownPath) + ".");
    QSFX_TRACE(ctx, "file size " + std::to_string(input->size()) + ", image ends at " +
                        std::to_string(imageEnd(*input)));

    Error error = sevenzip::locateModulePayload(*input, ctx.payload);
    if (error.failed())
        return fail(ctx, title, "This file holds no packed application (" + error.message() + ").");
    const sevenzip::SfxConfig &config = ctx.payload.config;
    // The title falls back from the file's stem to the configured title.
    if (!config.title.empty())
        title = config.title;
    QSFX_TRACE(ctx, "configuration at " + std::to_string(ctx.payload.configOffset) +
                        ", archive at " + std::to_string(ctx.payload.archiveOffset) +
                        ", ExecuteFile \"" + config.executeFile + "\"");

    bool haveRunOptions = false;
    error = platform::readRunOptions(ctx, *input, haveRunOptions);
    if (error.failed())
        return fail(ctx, title, "The packed application is damaged: " + error.message() + ".");
    if (haveRunOptions)
        QSFX_TRACE(ctx,
                   std::string("run options: ") +
                       (ctx.runOptions.encrypted() ? "encrypted archive" : "archive in clear") +
                       (ctx.runOptions.keepExtracted() ? ", kept extraction" : ""));

    sevenzip::Archive archive;
    sevenzip::Options options;
    options.key = sevenzip::archiveKeyOf(ctx.runOptions);
#ifdef _WIN32
    options.mapping = sevenzip::NameMapping::Windows;
    const bool caseInsensitive = true;
#else
    options.mapping = sevenzip::NameMapping::Host;
    const bool caseInsensitive = false;
#endif
    error = archive.open(*input, ctx.payload.archiveOffset, options);
    // A missing key is told apart from damage, so the user sees which one it is.
    if (error.kind == ErrorKind::NoKey)
        return fail(ctx, title,
                    "The packed application is encrypted, and its key is missing (" +
                        error.message() + ").");
    if (error.failed())
        return fail(ctx, title, "The packed application is damaged: " + error.message() + ".");

    // Checked before the lookup, and before anything is written to disk.
    if (!isSafeRelativePath(config.executeFile))
        return fail(ctx, title,
                    "The program to start (\"" + config.executeFile + "\") is not a valid name.");
    const std::string executable =
        findExecutable(archive.entries(), config.executeFile, caseInsensitive);
    if (executable.empty())
        return fail(ctx, title,
                    "The program to start (\"" + config.executeFile + "\") is not in the package.");

    ctx.base = platform::tempBase();
    std::string reason;
    if (ctx.runOptions.keepExtracted()) {
        if (prepareKeptFolder(ctx, archive, *input, reason))
            return runExtracted(ctx, title, executable);
        // The program still starts, as from a temporary extraction.
        QSFX_TRACE(ctx, "kept: " + reason + "; extracting into a temporary folder instead");
        // keptOutput is cleared so that finishRun takes the temporary path, and keptVersion is
        // cleared too.
        finishKeptRun(ctx);
        ctx.keptOutput.clear();
        ctx.keptVersion.clear();
    }

    const NativeString &base = ctx.base;
    // Room for the content plus a cluster of slack per entry.
    const std::uint64_t entryCount = archive.entries().size();
    const std::uint64_t total = archive.totalUnpackSize();
    // For 10 entries and 1000000 bytes, slack is 45056 and needed is 1045056.
    const std::uint64_t slack = (entryCount + 1) * 4096;
    // Saturates at UINT64_MAX instead of wrapping to a small number.
    const std::uint64_t needed = total > UINT64_MAX - slack ? UINT64_MAX : total + slack;
    std::uint64_t available = 0;
    // When the free space is unknown, the extraction goes ahead without this check.
    if (platform::freeSpace(base, available)) {
        QSFX_TRACE(ctx, "needs " + std::to_string(needed) + " bytes, " + std::to_string(available) +
                            " free in " + display(base));
        if (available < needed)
            return fail(ctx, title,
                        "Not enough disk space to unpack the application: it needs " +
                            megabytes(needed) + ", but only " + megabytes(available) +
                            " are free in " + display(base) + ".");
    }

    if (!platform::makePrivateDirectory(ctx, base, reason))
        return fail(ctx, title,
                    "Cannot create a temporary folder in " + display(base) + ": " + reason + ".");
    QSFX_TRACE(ctx, "extracting into " + display(ctx.root));

    {
        // The sink lives only for the extraction: it is destroyed before the error is checked and
        // before the program starts.
        const auto sink = platform::makeSink(ctx, ctx.root);
        error = archive.extract(*sink);
    }
    if (error.failed())
        return fail(ctx, title, "Cannot unpack the application: " + error.message() + ".");
    QSFX_TRACE(ctx, "extracted " + std::to_string(entryCount) + " entries");
    return runExtracted(ctx, title, executable);
}

} // namespace quillon::sfx
