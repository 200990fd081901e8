// The stages of a packaging job (packagingjob.cpp runs them in order). Each
// takes what it needs, logs its own lines and failure line through the
// report, and returns whether the job goes on.
#pragma once

#include "archivekey.h"
#include "jobreport.h"
#include "jobrequest.h"

#include <QByteArray>
#include <QString>

namespace quillon {

// Packs the source folder into request.archivePath with the archiver copied
// to `toolDir` (archivestage.cpp), encrypted with `key` when given. Progress
// 0 to 50.
bool runArchiveStage(const JobRequest &request, const QString &toolDir, const ArchiveKey *key,
                     const JobReport &report);

// The icon chosen for the output (iconstep.cpp): the user's file when it is a
// usable ICO, else the main program's own icon, else none.
struct IconChoice
{
    QByteArray data;
    bool useIcon = true;
};
IconChoice selectIcon(const QString &iconPath, const QString &mainProgramPath, const LogLine &log);
// Puts the chosen icon and the version resource into the work copy. Problems
// are warnings; the job always goes on.
void applyIconAndVersion(const QString &workCopyPath, const QString &mainExeName,
                         const IconChoice &choice, const LogLine &log);

// Gives the work copy the main program's way of starting: the console
// subsystem for a console program, and the execution level its manifest asks
// for (requireAdministrator when the request says so). One line for each it
// applies; false after the failure line when one cannot be written.
bool applyRunMode(const QString &workCopyPath, const JobRequest &request, const LogLine &log);

// Writes the run options the module reads from its own resource (the kept
// extraction, the archive's key) when the request asks for more than the
// defaults; one line then. False after the failure line.
bool applyRunOptions(const QString &workCopyPath, const JobRequest &request, const ArchiveKey *key,
                     const LogLine &log);

// Makes the module's work copy in `toolDir`, lets the icon and version step
// fill it, and writes work copy, configuration block and archive into the
// output (assembly.cpp). Progress 50 to 100.
bool runAssembly(const JobRequest &request, const QString &toolDir, const ArchiveKey *key,
                 const JobReport &report);

} // namespace quillon
