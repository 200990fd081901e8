// The sweep's policy: which folders of earlier runs are stale (sweep.h).
#include "sweep.h"

#include "kept.h"

namespace quillon::sfx {
namespace {

// Names of ours are compared as the host's file system would: on Windows each ASCII letter is
// folded to lower case first, so "QSFX-1a" and "qsfx-1A" match; elsewhere the bytes must be equal.
// run() uses it to keep the run's own folder, or its own kept output, out of the sweep.
bool sameFolderName(const std::string &a, const std::string &b)
{
#ifdef _WIN32
    // Names of ours are ASCII; Windows compares them without regard to case.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
#else
    return a == b;
#endif
}

// Applies the staleness rules to the folders of one SweepSystem. sweepEarlierRuns builds one for
// the runs' folders and, with `kept` set, one for the kept extractions; the rules differ only in
// the lock text expected and the idle time.
class Sweep
{
public:
    // `kept`: the kept extractions of outputs rather than runs' folders.
    Sweep(SweepRun &run, SweepSystem &system, bool kept)
        : m_run(run), m_system(system), m_kept(kept)
    {
    }

    // All candidates are listed before any is touched, and `stop` is checked before each folder,
    // so a finished run ends the sweep between two folders rather than inside one.
    void run()
    {
        std::vector<std::string> folders;
        const std::string &own = m_kept ? m_run.ownKept : m_run.ownFolder;
        for (const auto &name : m_system.listing()) {
            // A listed name that maps to no folder gives an empty string and is skipped, as is
            // this run's own folder or kept output.
            std::string folder = m_kept ? keptOutputOfLock(name) : runFolderOfLock(name);
            if (!folder.empty() && !sameFolderName(folder, own))
                folders.push_back(std::move(folder));
        }
        for (const auto &folder : folders) {
            if (m_run.stop) {
                if (m_run.log.trace)
                    trace(m_run.log, "sweep: stopped, the run is over");
                return;
            }
            sweepFolder(folder);
        }
    }

private:
    void note(const std::string &folder, const std::string &what)
    {
        if (m_run.log.trace)
            trace(m_run.log, "sweep: " + m_system.displayPath(folder) + " " + what);
    }

    // Checks go from the lock to the folder; the first that fails leaves both. The lock taken by
    // hold() stays taken until `lock` is destroyed on return, so no new run can claim it while its
    // folder is inspected or removed.
    void sweepFolder(const std::string &folder)
    {
        bool held = false;
        const auto lock = m_system.openLock(folder, held);
        if (!lock) {
            // A lock that cannot be opened is noted only when that shows a live run; a missing or
            // unreadable one is passed over silently.
            if (held)
                note(folder, "belongs to a live run, left");
            return;
        }
        if (!lock->isOwnPlainFile())
            return note(folder, "has no lock of ours, left");
        if (!lock->hold())
            return note(folder, "belongs to a live run, left");
        const std::string text = lock->text();
        if (!(m_kept ? isKeptLockText(text) : isRunLockText(text)))
            return note(folder, "has no lock of ours, left");
        // A kept extraction whose lock was written fewer than kKeptIdleDays days ago is still in
        // use and is left without a note.
        if (m_kept && !lock->unchangedFor(kKeptIdleDays))
            return;

        const SweepSystem::Folder found = m_system.inspect(folder);
        switch (found.kind) {
        case SweepSystem::FolderKind::Missing:
            lock->remove(); // a lock whose folder went already
            return;
        case SweepSystem::FolderKind::Unknown:
            return;
        case SweepSystem::FolderKind::Other:
            return note(folder, "is not a folder, left");
        case SweepSystem::FolderKind::Folder:
            break;
        }
        if (!found.ownedByUser)
            return note(folder, "is owned by another user, left");
        // For kept extractions the folder's identity is first turned into a kept lock text; either
        // way a folder put in place of the one the lock names gives a different text and is left.
        if ((m_kept ? keptLockText(found.identity) : found.identity) != text)
            return note(folder, "is not the folder its lock names (" +
                                    text.substr(0, text.size() - 1) + "), left");
        if (m_system.inUse(folder))
            return note(folder, "is in use, left");
        // A removal cut short by `stop`, or failing on some entry, keeps the lock, so a later
        // start finds the rest and tries again.
        if (!m_system.remove(folder, m_run.stop))
            return note(folder, "could not be removed completely");
        note(folder, "removed");
        // The lock goes only after its folder, so a folder still present never lies without its
        // lock.
        lock->remove();
    }

    SweepRun &m_run;
    SweepSystem &m_system;
    bool m_kept;
};

} // namespace

// Either system may be null and is then skipped; the kept extractions are looked at only when the
// run has not ended during the first sweep.
void sweepEarlierRuns(SweepRun &run)
{
    if (run.system)
        Sweep(run, *run.system, false).run();
    if (run.keptSystem && !run.stop)
        Sweep(run, *run.keptSystem, true).run();
}

std::string ownRunFolder(const Context &ctx)
{
#ifdef _WIN32
    const std::string path = wideToUtf8(ctx.lockPath);
#else
    const std::string &path = ctx.lockPath;
#endif
    // The lock's file name is whatever follows the last '/' or '\'; a path with neither is taken
    // whole.
    const auto slash = path.find_last_of("/\\");
    return runFolderOfLock(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace quillon::sfx
