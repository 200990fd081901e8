// The sweep of the private folders earlier runs left behind, and of kept
// extractions no start has used for long: one policy
// (sweep_common.cpp) over what each system offers (sweep_posix.cpp,
// sweep_win.cpp). A folder is stale, and removed with its lock, only when
//   - its lock is a plain file of this user (never a link, a folder or a file
//     with a second name) that holds a lock text of ours,
//   - no live run holds that lock,
//   - the folder is a folder of this user (never a link) and the very one the
//     lock names (its identity, so a look-alike put in its place is left),
//   - and no program runs from it, nor holds anything in it open.
// Anything else is left; a later start tries again.
#pragma once

#include "launcher.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#include <pthread.h>
#endif

namespace quillon::sfx {

// What the sweep asks of the system. Folders are named by their name in the
// run's base folder (UTF-8).
class SweepSystem
{
public:
    // A lock file opened by the sweep; closed when destroyed.
    class Lock
    {
    public:
        virtual ~Lock() = default;
        // A file owned by this user with a single name: not a link, a folder
        // or a hard link to something else.
        virtual bool isOwnPlainFile() = 0;
        // Takes the lock; false while a live run (or a program it started)
        // holds it.
        virtual bool hold() = 0;
        // The file's text, at most kRunLockMaxSize + 1 bytes of it.
        virtual std::string text() = 0;
        // Removes this file, and only this one: a new run may have taken its
        // name meanwhile.
        virtual void remove() = 0;
        // True when the file was last written `days` days ago or earlier.
        virtual bool unchangedFor(int days) = 0;
    };

    enum class FolderKind
    {
        Missing, // nothing of that name
        Unknown, // could not be looked at
        Folder,  // a folder, not a link
        Other,   // a file, a link or a junction
    };
    struct Folder
    {
        FolderKind kind = FolderKind::Unknown;
        bool ownedByUser = false;
        std::string identity; // runLockText() of its volume and file number
    };

    virtual ~SweepSystem() = default;
    // The names of the entries of the base folder that may be locks.
    virtual std::vector<std::string> listing() = 0;
    // Opens the lock of `folder`; null when it cannot be opened, `held` then
    // true when that shows a live run holds it.
    virtual std::unique_ptr<Lock> openLock(const std::string &folder, bool &held) = 0;
    // What `folder` is, without following a link.
    virtual Folder inspect(const std::string &folder) = 0;
    // True while a program runs from `folder` or holds something in it open.
    virtual bool inUse(const std::string &folder) = 0;
    // Removes `folder` and everything below it, links as links; stops
    // between two entries once `stop` is set. True when nothing is left.
    virtual bool remove(const std::string &folder, const std::atomic<bool> &stop) = 0;
    // The full path of `folder` as users know it, for the trace.
    virtual std::string displayPath(const std::string &folder) = 0;
};

// One run's sweep, on a thread of its own while the program runs. What it
// needs of the run is copied: the run goes on meanwhile.
struct SweepRun
{
    Context log;           // the run's trace settings
    std::string ownFolder; // this run's folder, never looked at
    std::unique_ptr<SweepSystem> system;
    // The kept extractions of all outputs (kept.h), and this run's output.
    std::unique_ptr<SweepSystem> keptSystem;
    std::string ownKept;
    std::atomic<bool> stop{false}; // the run is over: stop between two folders
    std::atomic<bool> done{false};
#ifdef _WIN32
    void *thread = nullptr; // HANDLE
#else
    pthread_t thread{};
#endif
};

// Removes the stale folders `run.system` lists, each with its lock, and
// leaves everything else; stops between two folders once `run.stop` is set.
// Then, with the same rules, the kept extractions `run.keptSystem` lists
// that no start has used for kKeptIdleDays.
void sweepEarlierRuns(SweepRun &run);

// The name of the run's own folder, from its lock's path; empty when it has
// no lock.
std::string ownRunFolder(const Context &ctx);

} // namespace quillon::sfx
