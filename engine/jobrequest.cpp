/*
 * Builds the main program and output paths from a request and runs the asked-for request checks.
 * The checks form one short-circuit chain in JobCheck order, so the first asked check whose
 * condition holds ends the run and later conditions are not evaluated. CheckRun carries the asked
 * flags and the outcome between the links of the chain.
 */
#include "jobrequest.h"

#include "jobtext.h"
#include "pathguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillon {

QString JobRequest::mainProgramPath() const
{
    return QDir(folderPath).filePath(mainExeName);
}

QString JobRequest::outputPath() const
{
    // Only the last suffix is dropped: "tool.v2.bat" gives "tool.v2.exe" in outputDir.
    return QDir(outputDir).filePath(QFileInfo(mainExeName).completeBaseName() +
                                    QStringLiteral(".exe"));
}

namespace {

// Records the first check that is asked for and whose failure condition
// holds.
struct CheckRun
{
    JobChecks asked;
    JobCheckOutcome outcome;

    // Returns true only when the check is asked for and its condition holds. An unasked check
    // never stops the chain, although its condition has already been evaluated as an argument.
    bool fails(JobCheck check, bool condition, const QString &path)
    {
        if (!asked.testFlag(check) || !condition) {
            return false;
        }
        // Keeps the path the failing check looked at, so a front end can word its message with it.
        outcome = JobCheckOutcome{check, path};
        return true;
    }
};

} // namespace

JobCheckOutcome checkJobRequest(const JobRequest &request, JobChecks checks)
{
    // The outcome starts as None, which is what passed() tests for.
    CheckRun run{checks, {}};
    const QString &folder = request.folderPath;
    const QString program = request.mainProgramPath();
    const QString &output = request.outputDir;
    // QDir("") is the working directory, which exists.
    if (run.fails(JobCheck::FolderEmpty, folder.isEmpty(), folder) ||
        run.fails(JobCheck::FolderMissing, !QDir(folder).exists(), folder) ||
        run.fails(JobCheck::MainProgramEmpty, request.mainExeName.isEmpty(), program) ||
        run.fails(JobCheck::MainProgramMissing, !QFile::exists(program), program) ||
        run.fails(JobCheck::MainProgramNotFile, !QFileInfo(program).isFile(), program) ||
        run.fails(JobCheck::MainProgramNameInvalid, !isValidMainProgramName(request.mainExeName),
                  program) ||
        run.fails(JobCheck::OutputEmpty, output.isEmpty(), output) ||
        run.fails(JobCheck::OutputNotDirectory,
                  QFileInfo(output).exists() && !QFileInfo(output).isDir(), output) ||
        run.fails(JobCheck::OutputMissing, !QFileInfo(output).exists(), output) ||
        // Also catches names that differ only in case where the file system
        // ignores it, and links to the main program.
        run.fails(JobCheck::OutputIsMainProgram, pathsNameSameFile(program, request.outputPath()),
                  request.outputPath()) ||
        run.fails(JobCheck::IconNotFile,
                  !request.iconPath.isEmpty() && !QFileInfo(request.iconPath).isFile(),
                  request.iconPath)) {
        // OutputNotDirectory fires only for an existing non-directory, so OutputMissing after it
        // is left with the case where nothing exists.
        return run.outcome;
    }
    // Every asked check passed, so the default outcome reports None.
    return JobCheckOutcome{};
}

} // namespace quillon
