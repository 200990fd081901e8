// The self-extracting launcher: finds the configuration block and the 7z
// archive behind its own image, extracts the archive into a private temporary
// directory, runs the program named there, waits for it, removes the
// directory and returns the program's exit code.
//
// launcher_common.cpp holds the flow and the pure helpers; launcher_win.cpp
// and launcher_posix.cpp hold the platform layer and the entry point. Plain
// C++, no exceptions, no Qt.
#pragma once

#include "fileinput.h"
#include "payload.h"
#include "runoptions.h"
#include "sevenzip.h"
#include "utf.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon::sfx {

#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// Exit code of the launcher itself when it could not start the program.
constexpr int kLauncherFailure = 1;

struct SweepRun;

// Environment switches, read once at start.
//   QUILLON_SFX_TRACE=1       trace to stderr (and OutputDebugString on Windows)
//   QUILLON_SFX_TRACE=<path>  append the trace to that file
//   QUILLON_SFX_NOUI=1        errors go to stderr and the trace only: no message box
constexpr const char *kTraceVariable = "QUILLON_SFX_TRACE";
constexpr const char *kNoUiVariable = "QUILLON_SFX_NOUI";
// Set for the program: the full path of the output that was started, and the
// folder it is in.
constexpr const char *kOutputPathVariable = "QUILLON_SFX_PATH";
constexpr const char *kOutputFolderVariable = "QUILLON_SFX_DIR";

// Everything one run works on. The entry point fills the first block and
// hands the context to run().
struct Context
{
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    NativeString ownPath;
#ifdef _WIN32
    std::wstring argumentTail; // raw command line after argv[0], passed on unchanged
    // The output's own subsystem is the console's: the program gets the
    // caller's standard handles and working directory, and errors go to
    // standard error only.
    bool console = false;
    // The module's token is elevated: the private folder is one that only
    // administrators and the system can change, held so it cannot be renamed.
    bool elevated = false;
#else
    std::vector<std::string> arguments; // argv[1..]
#endif
    bool trace = false;
    bool noUi = false;
    NativeString traceFile; // empty: stderr

    // Filled while running.
    sevenzip::Payload payload;
    // The output's run options (runoptions.h); the defaults when it has none.
    RunOptions runOptions;
    NativeString base; // the directory private directories are made in
    NativeString root; // the private extraction directory, empty until made
    // The file beside `root` whose lock shows that the run is alive: held
    // open (a descriptor, or a HANDLE on Windows) until `root` is removed;
    // when the process dies the system lets go of it. -1 when there is none.
    NativeString lockPath;
    std::intptr_t lock = -1;
#ifdef _WIN32
    // Elevated runs: `root` held open without delete sharing until it is
    // removed. -1 when there is none.
    std::intptr_t rootHold = -1;
#endif
    // Kept extraction (kept.h): the output's folder and lock, the version
    // run, held by this run while its program runs (-1 when not held).
    NativeString keptOutput;
    NativeString keptOutputLock;
    std::string keptVersion;
    std::intptr_t keptRunLock = -1;
    std::intptr_t keptHold = -1; // the output's folder, held (elevated runs)
    // The sweep of earlier runs' folders while the program runs (sweep.h).
    std::unique_ptr<SweepRun> sweep;
};

// The whole run. Returns the exit code for the process.
int run(Context &ctx);

// Writes one trace line when tracing is on; nothing is formatted otherwise.
void trace(const Context &ctx, const std::string &line);

// --- pure helpers (tested natively) ---

// The part of a Windows command line after argv[0], from the first blank that
// ends argv[0] (outside quotes) to the end, unchanged. argv[0] follows the
// rule Windows applies to the program name: quotes toggle, no escapes.
std::wstring commandLineTail(const std::wstring &commandLine);

// True when ExecuteFile names a file inside the extraction root: relative,
// no "..", no drive, no empty name, no device prefix.
bool isSafeRelativePath(const std::string &path);

// ExecuteFile as found among the entries (Windows: compared without regard to
// ASCII case, '\\' and '/' alike); empty when absent or a directory.
std::string findExecutable(const std::vector<sevenzip::Entry> &entries, const std::string &name,
                           bool caseInsensitive);

// A system message as FormatMessageW gives it with its inserts ignored, made
// readable: "%1" (with or without a "!format!" part) becomes `first`, any
// other insert "%2".."%99" is dropped together with a blank it would leave
// doubled or before punctuation. The text put in is not scanned again.
std::wstring fillMessageInserts(const std::wstring &message, const std::wstring &first);

// Names of a run's private directory ("qsfx-" and 6 to 40 letters, digits or
// '-') and of its lock file beside it (that name and ".lock").
constexpr const char *kRunLockSuffix = ".lock";
// The text of a lock file: a marker and the identity of the directory made
// for it (its device or volume and its file number), so that neither a
// look-alike nor a link or a directory put in its place passes for ours.
constexpr std::size_t kRunLockMaxSize = 128;
std::string runLockText(std::uint64_t volume, std::uint64_t fileIndex);
// True for the text of a lock of ours, whichever directory it names.
bool isRunLockText(const std::string &text);
bool isRunFolderName(const std::string &name);
// The directory name a lock file name belongs to; empty when it is none of ours.
std::string runFolderOfLock(const std::string &lockName);

// The file name of a path without its extension, in UTF-8.
std::string fileStem(const NativeString &path);

// The folder part of a full path (without its last separator); empty when
// the path has none.
NativeString folderOf(const NativeString &path);

// The Subsystem field of the PE headers at the start of `image` (a file's
// first bytes or a loaded image); 0 when they are no PE headers.
constexpr std::uint16_t kConsoleSubsystem = 3;
std::uint16_t peSubsystem(const std::uint8_t *image, std::size_t size);

// What the Windows module does with a console control event (numbered as in
// wincon.h) for a console output.
enum class ConsoleEventAction
{
    LeaveToProgram, // ignored here: the program, on the same console, has it too
    EndProgram,     // the console closes or the session ends: end the tree, clean up
    Default,        // the system's default: the module ends (a later start sweeps)
};
ConsoleEventAction consoleEventAction(unsigned long event, bool programStarted);

// --- platform layer (launcher_win.cpp / launcher_posix.cpp) ---
namespace platform {

// Random-access view of a file; nullptr when it cannot be opened.
std::unique_ptr<Input> openInput(const NativeString &path);
// Reads the output's run options into ctx.runOptions: the module's own
// resource (RT_RCDATA kRunOptionsName), the host launcher's section
// ".quillonrun" of `own`, its own file. `found` is false when there are none.
Error readRunOptions(Context &ctx, Input &own, bool &found);
// The directory private extraction directories are made in.
NativeString tempBase();
// Free bytes for this user on the volume of `dir`; false when unknown.
bool freeSpace(const NativeString &dir, std::uint64_t &bytes);
// Makes a new, uniquely named, owner-only directory under `base` (ctx.root)
// and, before it, the lock beside it that shows the run is alive (ctx.lockPath,
// ctx.lock; none where the system cannot make one).
bool makePrivateDirectory(Context &ctx, const NativeString &base, std::string &error);
// Lets go of the run's lock; removes its file only when `folderGone`, so that
// a folder left behind is swept by a later start.
void releaseRunLock(Context &ctx, bool folderGone);
// Starts removing, on a thread of its own at low priority, the private
// directories of earlier runs of this user whose run is over and from which
// nothing runs any more, each with its lock. Leaves live runs, folders in use
// and anything not ours alone; failures are traced only.
void startSweep(Context &ctx);
// Lets the sweep go on a short while, then stops it between two entries and
// waits for it: what it did not reach, a later start sweeps.
void finishSweep(Context &ctx);
// Writes the archive's entries below `root`.
std::unique_ptr<sevenzip::Sink> makeSink(Context &ctx, const NativeString &root);
// Starts `relativeExe` below ctx.root, in ctx.root (a console output: in the
// caller's working directory), with kOutputPathVariable and
// kOutputFolderVariable set; sweeps earlier runs while it runs, waits for it
// and everything it started, and gives its exit code.
bool runProgram(Context &ctx, const std::string &relativeExe, int &exitCode, std::string &error);
// Removes `root` and everything below it without following links; retries a
// short while when files are still in use. Lets go of the hold on the run's
// private folder first.
bool removeTree(Context &ctx, const NativeString &root);
// Shows an error to the user: a message box captioned `title`, or stderr.
void showError(const Context &ctx, const std::string &title, const std::string &message);
// Writes a trace line to its destination.
void writeTrace(const Context &ctx, const std::string &line);

} // namespace platform

} // namespace quillon::sfx
