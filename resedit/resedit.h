// The resource-editing operations: the ICO check, icon extraction from an
// executable, icon replacement and the version-information resource. Each
// returns its result and reports its steps as log lines through `log`.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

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

} // namespace quillon
