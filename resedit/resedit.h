// The resource-editing operations: the ICO check, icon extraction from an
// executable, icon replacement and the version-information resource. Each
// returns its result and reports its steps as log lines through `log`.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace quillon {

using LogLine = std::function<void(const QString &line)>;

// True when `data` is an ICO file the job can use; one line with the verdict.
bool validateIcoData(const QByteArray &data, const LogLine &log);
// The executable's first icon group as ICO bytes, or else its large icon
// redrawn; empty on failure.
QByteArray extractIconFromExe(const QString &exePath, const LogLine &log);
// Icon group 1 of `exePath` replaced by `icoData` with the resource editor,
// checked afterwards and rolled back on any failure.
bool replaceExeIcon(const QString &exePath, const QByteArray &icoData, const LogLine &log);
// True when the executable shows an icon. Reports no line.
bool exeHasUsableIcon(const QString &exePath);
// The version-information resource for `mainExeName` written into
// `exePath` and read back.
bool writeVersionInfo(const QString &exePath, const QString &mainExeName, const LogLine &log);

// How the output starts its program (runmode.cpp). True when the executable's
// subsystem is the console (3).
bool isConsoleProgram(const QString &exePath);
// The execution level the executable's manifest asks for when it asks for
// more than the caller's rights: "requireAdministrator" or "highestAvailable";
// empty otherwise (no manifest, "asInvoker", unreadable).
QString requestedExecutionLevel(const QString &exePath);
// The level attribute of the manifest's requestedExecutionLevel set to
// `level`, everything else of the manifest kept; read back.
bool writeExecutionLevel(const QString &exePath, const QString &level);
// The console subsystem (and the checksum, when the file has one); read back.
bool writeConsoleSubsystem(const QString &exePath);
// The run options record (formats/runoptions.h) as the executable's resource
// RT_RCDATA kRunOptionsName; read back.
bool writeRunOptions(const QString &exePath, const std::vector<std::uint8_t> &record);

} // namespace quillon
