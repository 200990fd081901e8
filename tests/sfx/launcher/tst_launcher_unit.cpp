// The launcher's pure helpers: command-line tail, system message inserts,
// path checks, executable lookup, run lock names; the sweep's policy over a
// system whose answers the real one cannot be made to give.
#include "kept.h"
#include "launcher.h"
#include "sweep.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace quillon;
using namespace quillon::sfx;

namespace {

// Counts failed checks. main turns any nonzero count into exit status 1, so a single run reports
// every failure instead of stopping at the first.
int g_failures = 0;

// Records a failure without aborting and prints the label to standard error. Callers build each
// label from the row's input, so one failed row can be told apart from the others in its table.
void check(bool condition, const std::string &what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++g_failures;
    }
}

// Each row gives a whole command line and the tail expected after the program name, with the
// tail's leading whitespace included. An empty line gives an empty tail.
void testCommandLineTail()
{
    struct Case
    {
        const wchar_t *line;
        const wchar_t *tail;
    };
    // The rows cover several cases. A quoted program path with spaces. A tab separator, after
    // which escaped and empty quotes come back untouched. A quote inside an unquoted name, so
    // C:\x"a b"y.exe is one word. A backslash before the closing quote that still closes the name.
    const Case cases[] = {
        {L"app.exe", L""},
        {L"app.exe a b", L" a b"},
        {L"\"C:\\Program Files\\app.exe\" \"x y\" z", L" \"x y\" z"},
        {L"\"C:\\a b\\app.exe\"", L""},
        {L"app.exe\t\"q\\\"uote\"  \"\"", L"\t\"q\\\"uote\"  \"\""},
        // argv[0] takes no escapes: the backslash before the quote ends nothing.
        {L"\"C:\\dir\\\" rest", L" rest"},
        {L"C:\\x\"a b\"y.exe tail", L" tail"},
        {L"", L""},
    };
    for (const auto &c : cases)
        check(commandLineTail(c.line) == c.tail, "commandLineTail(" + wideToUtf8(c.line) + ")");
}

// Only the first insert has a value. The rows expect %1 and %1!s! to be replaced by the given
// text. Any other numbered insert is dropped with one blank beside it. A percent sign not followed
// by a valid insert stays as it is.
void testFillMessageInserts()
{
    struct Case
    {
        const wchar_t *message;
        const wchar_t *first;
        const wchar_t *filled;
    };
    // Worked example: "Cannot move %1 to %2." with "a" gives "Cannot move a to.", because " %2"
    // goes. "%12 and %1" loses "%12 " and gives "and a". The inserted text is not rescanned, so a
    // path holding %2 or %1 comes through unchanged.
    const Case cases[] = {
        {L"Bad EXE format for %1", L"C:\\t\\app.exe", L"Bad EXE format for C:\\t\\app.exe"},
        {L"%1 is not a valid Win32 application", L"C:\\a b\\app.exe",
         L"C:\\a b\\app.exe is not a valid Win32 application"},
        {L"The system cannot find the file specified", L"x.exe",
         L"The system cannot find the file specified"},
        {L"%1!s! failed", L"x", L"x failed"},
        // Inserts beyond the first have no value here: dropped with their blank.
        {L"Cannot move %1 to %2.", L"a", L"Cannot move a to."},
        {L"%2 then %1", L"a", L"then a"},
        {L"%12 and %1", L"a", L"and a"},
        {L"Copy %1 to %2!s! now", L"a", L"Copy a to now"},
        {L"Bad EXE format for %1", L"", L"Bad EXE format for"},
        // The path is not scanned again; other percent signs stay.
        {L"Bad EXE format for %1", L"C:\\%2\\%1.exe", L"Bad EXE format for C:\\%2\\%1.exe"},
        {L"50% of %1, %0 and %", L"a", L"50% of a, %0 and %"},
        {L"Unclosed %1!s format", L"a", L"Unclosed a!s format"},
        {L"", L"a", L""},
    };
    // The label also shows what the function actually produced, which the table row alone does
    // not.
    for (const auto &c : cases)
        check(fillMessageInserts(c.message, c.first) == c.filled,
              "fillMessageInserts(" + wideToUtf8(c.message) + ") gave " +
                  wideToUtf8(fillMessageInserts(c.message, c.first)));
}

// The rows accept either separator and non-ASCII names. They reject the empty path, a leading
// separator, a drive letter with or without a slash, "." or ".." components, an empty component
// from a doubled separator, a colon, a UNC prefix and a control character.
void testSafeRelativePath()
{
    struct Case
    {
        const char *path;
        bool safe;
    };
    const Case cases[] = {
        {"app.exe", true},
        {"bin/app.exe", true},
        {"bin\\app.exe", true},
        {"中文/程序.exe", true},
        {"", false},
        {"/etc/passwd", false},
        {"\\app.exe", false},
        {"C:\\app.exe", false},
        {"C:app.exe", false},
        {"../app.exe", false},
        {"bin/../../app.exe", false},
        {"a\\..\\..\\b", false},
        {"./app.exe", false},
        {"bin//app.exe", false},
        {"app.exe:stream", false},
        {"\\\\server\\share", false},
        {"app\x01.exe", false},
    };
    for (const auto &c : cases)
        check(isSafeRelativePath(c.path) == c.safe,
              std::string("isSafeRelativePath(") + c.path + ")");
}

// Entries store forward slashes. The lookup also accepts backslashes in the request. It folds case
// only when its third argument is true. It gives an empty string both for a name that is absent
// and for one that names a directory.
void testFindExecutable()
{
    // Three entries: a directory, the program inside it, and an unrelated file.
    std::vector<sevenzip::Entry> entries(3);
    entries[0].path = "bin";
    entries[0].isDirectory = true;
    entries[1].path = "bin/App.exe";
    entries[2].path = "readme.txt";
    check(findExecutable(entries, "bin/App.exe", false) == "bin/App.exe", "exact name");
    check(findExecutable(entries, "bin\\App.exe", false) == "bin/App.exe", "backslash separator");
    check(findExecutable(entries, "BIN\\app.EXE", true) == "bin/App.exe", "Windows ignores case");
    // With case kept, "app.exe" does not match "App.exe", so nothing is found.
    check(findExecutable(entries, "bin/app.exe", false).empty(), "host keeps case");
    check(findExecutable(entries, "bin", true).empty(), "a directory is not a program");
    check(findExecutable(entries, "missing.exe", true).empty(), "absent");
}

// A lock name maps to its folder by dropping ".lock". This holds only with the exact lowercase
// "qsfx-" prefix, one suffix, and no separators or spaces in the body. In these rows a body of six
// to forty characters passes, three is too short and forty-one too long. Anything else maps to the
// empty string.
void testRunLockNames()
{
    struct Case
    {
        const char *lockName;
        const char *folder; // "" when it is none of ours
    };
    const Case cases[] = {
        {"qsfx-118-10236f51.lock", "qsfx-118-10236f51"}, // the module's names
        {"qsfx-Ab3xZ9.lock", "qsfx-Ab3xZ9"},             // the host launcher's
        {"qsfx-118-10236f51", ""},                       // the folder itself
        {"qsfx-118-10236f51.lock.lock", ""},
        {"qsfx-abc.lock", ""},      // too short a name
        {"qsfx-../x1.lock", ""},    // no separators
        {"qsfx-a\\bcdef.lock", ""}, // nor on Windows
        {"qsfx-abc def.lock", ""},
        {"QSFX-abcdef.lock", ""},
        {"xqsfx-abcdef.lock", ""},
        {".lock", ""},
        {"qsfx-0123456789012345678901234567890123456789.lock",
         "qsfx-0123456789012345678901234567890123456789"},
        {"qsfx-01234567890123456789012345678901234567890.lock", ""}, // too long
    };
    for (const auto &c : cases)
        check(runFolderOfLock(c.lockName) == c.folder, std::string("lock name ") + c.lockName);

    // Both numbers are written in lowercase hex without padding: 0x803 and 0x1f2e3d give
    // "803-1f2e3d", and zeros give "0-0".
    const std::string text = runLockText(0x803, 0x1f2e3d);
    check(text == "quillon-sfx run 803-1f2e3d\n", "lock text: " + text);
    check(runLockText(0, 0) == "quillon-sfx run 0-0\n", "lock text of zeros");
    // The check needs the whole text, final newline included, within a bounded length. It refuses
    // a cut text, the bare marker, another program's text, an empty one, and a 200-digit body.
    check(isRunLockText(text), "a lock text is ours");
    check(!isRunLockText(text.substr(0, text.size() - 1)), "a cut lock text is not ours");
    check(!isRunLockText("quillon-sfx run"), "the marker alone is not ours");
    check(!isRunLockText("some other lock\n"), "another program's lock is not ours");
    check(!isRunLockText(""), "an empty lock is not ours");
    check(!isRunLockText("quillon-sfx run " + std::string(200, '1') + "\n"), "an overlong lock");
}

// The first bytes of a PE image: DOS header, signature at `lfanew`, file
// header, then an optional header with `magic` and `subsystem`.
std::vector<std::uint8_t> peHeaders(std::uint32_t lfanew, std::uint16_t magic,
                                    std::uint16_t subsystem)
{
    // The size covers the signature and the file header (24 bytes) plus 240 bytes of optional
    // header. That reaches Subsystem at offset 68 into the optional header; every other byte stays
    // zero.
    std::vector<std::uint8_t> image(std::size_t{lfanew} + 24 + 240, 0);
    const auto put16 = [&image](std::size_t at, std::uint16_t v) {
        image[at] = static_cast<std::uint8_t>(v);
        image[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // Writes "MZ" little-endian. e_lfanew is written in two halves at 0x3C and 0x3E so a row can
    // corrupt its high half alone.
    put16(0, 0x5A4D);
    put16(0x3C, static_cast<std::uint16_t>(lfanew));
    put16(0x3E, static_cast<std::uint16_t>(lfanew >> 16));
    // Writes "PE". The two zero bytes that complete the signature come from the zeroed buffer.
    put16(lfanew, 0x4550);
    put16(std::size_t{lfanew} + 24, magic);
    put16(std::size_t{lfanew} + 24 + 68, subsystem);
    return image;
}

// The rows expect the subsystem value for both PE32 and PE32+ optional headers. They expect 0 for
// an empty buffer, an unknown optional-header magic, or any header that cannot be read.
void testPeSubsystem()
{
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> image;
        std::uint16_t subsystem;
    };
    std::vector<Case> cases = {
        {"PE32+ console", peHeaders(0x80, 0x20B, 3), 3},
        {"PE32+ window", peHeaders(0x80, 0x20B, 2), 2},
        {"PE32 console", peHeaders(0x40, 0x10B, 3), 3},
        {"unknown optional header", peHeaders(0x80, 0x107, 3), 0},
        {"empty", {}, 0},
    };
    // These rows start from a valid image and break one thing each. They are pushed after the
    // initializer so the image can be edited through back().
    cases.push_back({"no MZ", peHeaders(0x80, 0x20B, 3), 0});
    cases.back().image[0] = 'X';
    cases.push_back({"no PE signature", peHeaders(0x80, 0x20B, 3), 0});
    // At lfanew 0x80, offset 0x81 is the 'E' of the "PE" signature.
    cases.back().image[0x81] = 'X';
    cases.push_back({"cut before Subsystem", peHeaders(0x80, 0x20B, 3), 0});
    // Keeps one of the two Subsystem bytes at 0x80 + 24 + 68, so a read that would run past the
    // end must be refused.
    cases.back().image.resize(0x80 + 24 + 69);
    cases.push_back({"signature beyond the end", peHeaders(0x80, 0x20B, 3), 0});
    // Sets the high half of e_lfanew to 0xFFFF, which puts the signature offset far beyond the
    // buffer.
    cases.back().image[0x3E] = 0xFF;
    cases.back().image[0x3F] = 0xFF;
    for (const auto &c : cases)
        check(peSubsystem(c.image.data(), c.image.size()) == c.subsystem,
              std::string("peSubsystem: ") + c.what);
}

// The folder keeps its trailing separator only for a drive root or "/". A bare name has no folder.
// A file on a UNC share gives "\\server\share".
void testFolderOf()
{
    struct Case
    {
        NativeString path;
        NativeString folder;
    };
#ifdef _WIN32
    const Case cases[] = {
        {L"C:\\Users\\a b\\tool.exe", L"C:\\Users\\a b"},
        {L"C:\\tool.exe", L"C:\\"},
        {L"\\\\server\\share\\tool.exe", L"\\\\server\\share"},
        {L"tool.exe", L""},
    };
#else
    const Case cases[] = {
        {"/home/a b/tool", "/home/a b"},
        {"/tool", "/"},
        {"tool", ""},
    };
#endif
    for (const auto &c : cases)
        check(folderOf(c.path) == c.folder, "folderOf");
}

// Event numbers are the Windows console control codes: 0 Ctrl+C, 1 Ctrl+Break, 2 close, 5 log-off,
// 6 shutdown. 3 and 7 are none of these and get Default.
void testConsoleEventAction()
{
    using Action = ConsoleEventAction;
    struct Case
    {
        unsigned long event;
        bool programStarted;
        Action action;
    };
    // Close, log-off and shutdown end the tree whether or not the program has started; only Ctrl+C
    // and Ctrl+Break depend on it.
    const Case cases[] = {
        // Ctrl+C and Ctrl+Break are the program's once it started (the module
        // waits for its tree and cleans up).
        {0, true, Action::LeaveToProgram},
        {1, true, Action::LeaveToProgram},
        // Before it runs the module ends as a console program does.
        {0, false, Action::Default},
        {1, false, Action::Default},
        // Closing the console, log-off and shutdown end the tree.
        {2, true, Action::EndProgram},
        {5, true, Action::EndProgram},
        {6, true, Action::EndProgram},
        {2, false, Action::EndProgram},
        {3, true, Action::Default},
        {7, true, Action::Default},
    };
    for (const auto &c : cases)
        check(consoleEventAction(c.event, c.programStarted) == c.action,
              "console event " + std::to_string(c.event) +
                  (c.programStarted ? " once the program started" : " before it started"));
}

// A base folder whose entries answer as each row says.
class FakeSweepSystem : public SweepSystem
{
public:
    // One row per run folder. The fields before "What the sweep did" set the fake's answers; the
    // last three record what sweepEarlierRuns did, and the tests read them afterwards. The
    // defaults describe a stale run that should be removed completely.
    struct Run
    {
        bool lockOpens = true;
        bool lockHeldAtOpen = false; // the open itself shows a live run
        bool ownPlainFile = true;
        bool holdable = true;
        // text and identity both default to runLockText(1, 2), so the lock text and the folder's
        // identity match. Changing either one breaks the match.
        std::string text = runLockText(1, 2);
        FolderKind kind = FolderKind::Folder;
        bool ownedByUser = true;
        std::string identity = runLockText(1, 2);
        bool inUse = false;
        bool removable = true;
        bool idle = true; // unchanged for the kept outputs' idle days
        // What the sweep did.
        bool opened = false;
        bool folderRemoved = false;
        bool lockRemoved = false;
    };
    // Keyed by folder name. The methods use at(), so a question about a folder without a row
    // throws instead of creating one.
    std::map<std::string, Run> runs;
    // Names listed besides the runs' lock names, for entries the sweep must pass over without
    // opening.
    std::vector<std::string> extraNames;
    // Sets the stop flag once this folder is removed.
    std::string stopAfter;
    std::atomic<bool> *stop = nullptr;

    // Lists each run only by its lock file name, so the sweep reaches a run folder only through
    // its lock.
    std::vector<std::string> listing() override
    {
        std::vector<std::string> names = extraNames;
        for (const auto &run : runs)
            names.push_back(run.first + kRunLockSuffix);
        return names;
    }
    // Returns no lock when the open fails or the lock is held at open. held tells the sweep which
    // of the two it was.
    std::unique_ptr<Lock> openLock(const std::string &folder, bool &held) override
    {
        Run &run = runs.at(folder);
        run.opened = true;
        held = run.lockHeldAtOpen;
        if (!run.lockOpens || run.lockHeldAtOpen)
            return nullptr;
        return std::make_unique<FakeLock>(run);
    }
    Folder inspect(const std::string &folder) override
    {
        const Run &run = runs.at(folder);
        Folder found;
        found.kind = run.kind;
        found.ownedByUser = run.ownedByUser;
        found.identity = run.identity;
        return found;
    }
    bool inUse(const std::string &folder) override { return runs.at(folder).inUse; }
    // Reports the row's removable answer. It also sets the stop flag after the named folder, so a
    // test can see that folder finished and the next one left alone.
    bool remove(const std::string &folder, const std::atomic<bool> &) override
    {
        Run &run = runs.at(folder);
        run.folderRemoved = run.removable;
        if (folder == stopAfter && stop)
            *stop = true;
        return run.removable;
    }
    std::string displayPath(const std::string &folder) override { return "/base/" + folder; }

private:
    // Reads and writes its row by reference, so the row must outlive the lock. Rows live in a
    // std::map, whose elements keep their addresses when other rows are added.
    class FakeLock : public Lock
    {
    public:
        explicit FakeLock(Run &run) : m_run(run) {}
        bool isOwnPlainFile() override { return m_run.ownPlainFile; }
        bool hold() override { return m_run.holdable; }
        std::string text() override { return m_run.text; }
        void remove() override { m_run.lockRemoved = true; }
        bool unchangedFor(int) override { return m_run.idle; }

    private:
        Run &m_run;
    };
};

// Each row changes one answer of a stale run and says whether the folder and the lock must go. A
// fresh FakeSweepSystem per row keeps the rows apart.
void testSweepPolicy()
{
    using Run = FakeSweepSystem::Run;
    using Kind = SweepSystem::FolderKind;
    struct Case
    {
        const char *what;
        void (*setUp)(Run &);
        bool folderRemoved;
        bool lockRemoved;
    };
    const Case cases[] = {
        {"a stale run's folder and its lock go", [](Run &) {}, true, true},
        {"a lock that cannot be opened", [](Run &r) { r.lockOpens = false; }, false, false},
        {"a live run refusing the open", [](Run &r) { r.lockHeldAtOpen = true; }, false, false},
        {"a live run holding the lock", [](Run &r) { r.holdable = false; }, false, false},
        {"a lock that is a link or another user's", [](Run &r) { r.ownPlainFile = false; }, false,
         false},
        {"another program's lock text", [](Run &r) { r.text = "something else\n"; }, false, false},
        {"a lock whose folder went: the lock goes", [](Run &r) { r.kind = Kind::Missing; }, false,
         true},
        {"a folder that cannot be looked at", [](Run &r) { r.kind = Kind::Unknown; }, false, false},
        {"a link or a file in the folder's place", [](Run &r) { r.kind = Kind::Other; }, false,
         false},
        {"another user's folder", [](Run &r) { r.ownedByUser = false; }, false, false},
        {"a look-alike put in the folder's place", [](Run &r) { r.identity = runLockText(1, 3); },
         false, false},
        {"a folder a program runs from", [](Run &r) { r.inUse = true; }, false, false},
        // The lock stays for a later start to finish the job.
        {"a folder removed in part keeps its lock", [](Run &r) { r.removable = false; }, false,
         false},
    };
    for (const auto &c : cases) {
        // The system passes to run.system through reset. row refers into the system's map and
        // stays valid while run lives, which covers the checks below.
        FakeSweepSystem *system = new FakeSweepSystem;
        Run &row = system->runs["qsfx-abcdef"];
        c.setUp(row);
        SweepRun run;
        run.system.reset(system);
        // Only "qsfx-abcdef.lock" is listed. Its six-character body is one runFolderOfLock
        // accepts, so the sweep does reach the row.
        sweepEarlierRuns(run);
        check(row.folderRemoved == c.folderRemoved, std::string(c.what) + ": folder removed");
        check(row.lockRemoved == c.lockRemoved, std::string(c.what) + ": lock removed");
    }

    // The run's own folder is never looked at; names not ours are passed by.
    {
        // extraNames hold a folder without a lock, a too-short lock name and names not ours. None
        // of them has a row, so an attempt to open one would throw from at().
        auto *system = new FakeSweepSystem;
        system->runs["qsfx-mine01"];
        system->runs["qsfx-other1"];
        system->extraNames = {"qsfx-abcdef", "qsfx-a.lock", "notes.txt", "qsfx-abcdef.lock.bak"};
        SweepRun run;
        run.ownFolder = "qsfx-mine01";
        run.system.reset(system);
        sweepEarlierRuns(run);
        check(!system->runs["qsfx-mine01"].opened, "own folder: not opened");
        check(system->runs["qsfx-other1"].folderRemoved, "own folder: the other one swept");
    }

    // Once the run is over the sweep stops between two folders.
    {
        auto *system = new FakeSweepSystem;
        system->runs["qsfx-first1"];
        system->runs["qsfx-second"];
        SweepRun run;
        // stop points at the SweepRun's own flag, which remove sets after the first folder. Map
        // order lists "qsfx-first1" before "qsfx-second".
        system->stopAfter = "qsfx-first1";
        system->stop = &run.stop;
        run.system.reset(system);
        sweepEarlierRuns(run);
        // The first folder's lock still goes after the stop is set. This shows the stop is checked
        // between folders, not within one.
        check(system->runs["qsfx-first1"].lockRemoved, "stop: the folder being swept finished");
        check(!system->runs["qsfx-second"].opened, "stop: no further folder opened");
    }
}

// A kept-output name is a readable prefix, then "-" and eight hex digits. In the prefix, each byte
// outside the allowed set becomes "_" (nine for three CJK characters). A leading dot gets a "_" in
// front, an empty stem becomes "_", and the prefix is cut at forty characters.
void testKeptNames()
{
    struct Case
    {
        const char *stem;
        bool caseInsensitive;
        const char *prefix; // the readable part, before "-" and eight hex digits
    };
    const Case cases[] = {
        {"Counter", false, "Counter"},
        {"my app 2.1", false, "my_app_2.1"},
        {"计数器", false, "_________"},
        {".hidden", false, "_.hidden"},
        {"", false, "_"},
        {"a/b\\c:d", true, "a_b_c_d"},
        {"a-very-long-name-that-goes-on-and-on-beyond-forty-letters", false,
         "a-very-long-name-that-goes-on-and-on-bey"},
    };
    for (const auto &c : cases) {
        const std::string name = keptOutputName(c.stem, c.caseInsensitive);
        const std::string prefix = c.prefix;
        // The size check (prefix plus 9) covers the dash and the eight digits. The name must also
        // pass isKeptOutputName and map back from its ".lock" form.
        check(name.compare(0, prefix.size(), prefix) == 0 && name.size() == prefix.size() + 9 &&
                  isKeptOutputName(name) && keptOutputOfLock(name + ".lock") == name,
              std::string("keptOutputName(") + c.stem + ") = " + name);
    }
    // Names that differ only outside the readable part stay apart; on
    // Windows, where "App-…" and "app-…" are one folder, names that differ
    // only in ASCII case are one.
    check(keptOutputName("计数器", false) != keptOutputName("记事本", false),
          "non-ASCII names apart");
    // substr(4) skips "App"/"app" and its dash, so only the hex digits are compared. They match
    // when case is folded.
    check(keptOutputName("App", true).substr(4) == keptOutputName("app", true).substr(4),
          "case folded on Windows");
    check(keptOutputName("App", false) != keptOutputName("app", false), "case kept elsewhere");
    // Refused here: a run lock name, seven digits, a non-hex digit, a readable part starting with
    // a dot, a missing ".lock" suffix, and a name with a path.
    for (const char *other : {"qsfx-abcdef.lock", "App-1234567.lock", "App-1234567g.lock",
                              ".x-12345678.lock", "App-12345678", "../App-12345678.lock"})
        check(keptOutputOfLock(other).empty(), std::string("not a kept lock: ") + other);
    // The kept text carries a run text's numbers under a "kept" marker, so a kept text never
    // passes the run check. Text that is not a run identity gives an empty string.
    const std::string identity = runLockText(0, 0x1f);
    check(keptLockText(identity) == "quillon-sfx kept 0-1f\n" &&
              isKeptLockText(keptLockText(identity)) && !isRunLockText(keptLockText(identity)),
          "kept lock text");
    check(keptLockText("something else").empty(), "kept lock text of no identity");
}

// The stamp must round-trip paths with spaces, "%25" and an embedded newline, and a time of
// UINT64_MAX, so the encoding has to escape text and carry full 64-bit values.
void testStamp()
{
    KeptStamp stamp;
    stamp.identity = std::string(48, 'a');
    stamp.folders = {{"", 1}, {"data", 2}, {"sp ace/%25", 3}};
    stamp.files = {
        {"app.exe", {10, 11}}, {"data/line\nbreak", {0, UINT64_MAX}}, {"sp ace/%25/x", {7, 8}}};
    KeptStamp back;
    check(decodeStamp(encodeStamp(stamp), back) && back.identity == stamp.identity &&
              back.folders == stamp.folders && back.files.size() == 3 &&
              back.files["data/line\nbreak"].time == UINT64_MAX &&
              back.files["sp ace/%25/x"].size == 7,
          "stamp round trip");

    const std::string good = encodeStamp(stamp);
    // Refused texts: a cut stamp, data after the end, version 2, a missing or 47-character
    // identity, and a file line with an empty name. Also a negative or overflowing number, a bad
    // or short percent escape, an unknown "link" entry, and a final "end" without its newline.
    const std::string refused[] = {
        "",
        good.substr(0, good.size() - 4), // cut before its end
        good + "file 1 2 extra\n",       // something after the end
        "quillon-sfx kept 2\narchive " + std::string(48, 'a') + "\nend\n",
        "quillon-sfx kept 1\nend\n", // no identity
        "quillon-sfx kept 1\narchive " + std::string(47, 'a') + "\nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') + "\nfile 1 2 \nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') + "\nfile -1 2 x\nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') +
            "\nfile 99999999999999999999 2 x\nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') + "\nfolder 1 %zz\nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') + "\nfolder 1 %2\nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') + "\nlink 1 x\nend\n",
        "quillon-sfx kept 1\narchive " + std::string(48, 'a') + "\nend",
    };
    for (const auto &text : refused) {
        KeptStamp out;
        check(!decodeStamp(text, out), "stamp refused: " + text.substr(0, 60));
    }

    // A 7z signature and version 0.4, with bytes 8 to 31 set to their own index. The check expects
    // 48 hex characters whose first sixteen are bytes 8 to 15.
    std::uint8_t header[32] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    for (int i = 8; i < 32; ++i)
        header[i] = static_cast<std::uint8_t>(i);
    const std::string id = archiveIdentity(header, sizeof header);
    check(id.size() == 48 && id.substr(0, 16) == "08090a0b1c1d1e1f", "archive identity: " + id);
}

} // namespace

// Every group runs even after failures, and each group builds its own inputs, so the order does
// not change the outcome.
int main()
{
    testCommandLineTail();
    testFillMessageInserts();
    testSafeRelativePath();
    testFindExecutable();
    testRunLockNames();
    testSweepPolicy();
    testPeSubsystem();
    testFolderOf();
    testConsoleEventAction();
    testKeptNames();
    testStamp();
    if (g_failures == 0)
        std::printf("all launcher unit checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
