// What one packaging job is asked to do, and the checks a front end runs on
// it before the job starts and the job runs again when it starts. Every
// front end words a failed check its own way.
#pragma once

#include <QFlags>
#include <QMetaType>
#include <QString>

namespace quillon {

struct JobRequest
{
    QString folderPath;  // the folder whose whole content is packed
    QString archivePath; // the intermediate 7z archive
    QString outputDir;   // receives the output executable
    QString mainExeName; // file name of the main program inside folderPath
    QString iconPath;    // an icon file chosen by the user; may be empty
    // The archiver's options, passed on unchanged.
    QString compressionLevel;
    QString compressionMethod;
    QString dictionarySize;
    bool cleanupArchive = false; // remove the archive after a successful job
    bool runAsAdmin = false;     // the output asks for administrator rights
    bool encrypt = false;        // the archive encrypted, its header too
    bool keepExtracted = false;  // the output extracts once into a kept folder

    // QDir(folderPath).filePath(mainExeName)
    QString mainProgramPath() const;
    // outputDir + the main program's name without its last suffix + ".exe"
    QString outputPath() const;
};

} // namespace quillon

Q_DECLARE_METATYPE(quillon::JobRequest)

namespace quillon {

// The checks, in the order they run.
enum class JobCheck : unsigned
{
    None = 0,
    FolderEmpty = 1U << 0,            // folderPath is empty
    FolderMissing = 1U << 1,          // folderPath names no directory
    MainProgramEmpty = 1U << 2,       // mainExeName is empty
    MainProgramMissing = 1U << 3,     // nothing exists at the main program path
    MainProgramNotFile = 1U << 4,     // the main program path names no file
    MainProgramNameInvalid = 1U << 5, // not a file name Windows can hold
    OutputEmpty = 1U << 6,            // outputDir is empty
    OutputNotDirectory = 1U << 7,     // outputDir exists and is no directory
    OutputMissing = 1U << 8,          // nothing exists at outputDir
    OutputIsMainProgram = 1U << 9,    // the output would overwrite the main program
    IconNotFile = 1U << 10,           // iconPath is given and names no file
};
Q_DECLARE_FLAGS(JobChecks, JobCheck)
Q_DECLARE_OPERATORS_FOR_FLAGS(JobChecks)

struct JobCheckOutcome
{
    JobCheck failed = JobCheck::None;
    QString path; // the path the failed check looked at

    bool passed() const { return failed == JobCheck::None; }
};

// Runs the checks named in `checks`, in the order of JobCheck, and stops at
// the first that fails.
JobCheckOutcome checkJobRequest(const JobRequest &request, JobChecks checks);

} // namespace quillon
