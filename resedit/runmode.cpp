// How an output starts its program: the console subsystem and the execution
// level of the manifest, read from the main program and written into the
// module's work copy.
#include "resedit.h"

#include "atomicfile.h"
#include "nativepath.h"
#include "peimage.h"
#include "pewriter.h"
#include "platform_read.h"
#include "platform_write.h"
#include "runoptions.h"

#include <QFile>
#include <QRegularExpression>

namespace quillon {
namespace {

// 24 is the manifest resource type (RT_MANIFEST). 3 is the console value of the PE subsystem
// field.
constexpr std::uint16_t kRtManifest = 24;
constexpr std::uint16_t kSubsystemConsole = 3;

// The level attribute of the manifest's requestedExecutionLevel element: the
// value in capture 2, its quote in capture 1.
const QRegularExpression &levelAttribute()
{
    // Allows a namespace prefix on the element and other attributes before level, and needs the
    // same quote at both ends. Example: <ms:requestedExecutionLevel level='asInvoker'
    // uiAccess="false"/> gives capture 1 ' and capture 2 asInvoker. Compiled once, on first use.
    static const QRegularExpression re(QStringLiteral(
        R"(<(?:[\w.-]+:)?requestedExecutionLevel\b[^>]*?\blevel\s*=\s*(["'])([^"'<>]*)\1)"));
    return re;
}

bool readFile(const QString &path, std::vector<std::uint8_t> &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    bytes.assign(data.begin(), data.end());
    // An empty file counts as failure, so callers never parse zero bytes.
    return !bytes.empty();
}

// The first manifest of the executable, through the platform's loader.
bool manifestText(const QString &exePath, QString &text, std::uint16_t *language = nullptr)
{
    const winres::ResourceModule module(nativeWidePath(exePath));
    ico::ImageBytes bytes;
    if (!module.loaded() || !module.firstResource(kRtManifest, bytes))
        return false;
    text = QString::fromUtf8(reinterpret_cast<const char *>(bytes.data),
                             static_cast<qsizetype>(bytes.size));
    // The language comes from parsing the file directly, and only when asked for.
    if (language) {
        // The language it is stored under, so the update replaces it.
        std::vector<std::uint8_t> file;
        pe::PeImage image;
        if (!readFile(exePath, file) || pe::parsePe(file.data(), file.size(), image).failed())
            return false;
        const pe::ResId type = pe::ResId::fromId(kRtManifest);
        const std::vector<pe::ResId> names = pe::resourceNames(image, type);
        const pe::Resource *res =
            names.empty() ? nullptr : pe::findResource(image, type, names.front());
        // The write targets name 1. A first manifest under another name, or under a string name,
        // would get a second manifest beside it instead of being replaced, so that case fails.
        if (!res || res->name.isName || res->name.id != 1)
            return false;
        *language = res->language;
    }
    return true;
}

} // namespace

bool isConsoleProgram(const QString &exePath)
{
    std::vector<std::uint8_t> file;
    pe::PeImage image;
    // Unreadable or non-PE files give false.
    return readFile(exePath, file) && pe::parsePe(file.data(), file.size(), image).ok() &&
           image.subsystem == kSubsystemConsole;
}

QString requestedExecutionLevel(const QString &exePath)
{
    QString text;
    if (!manifestText(exePath, text))
        return QString();
    const QRegularExpressionMatch match = levelAttribute().match(text);
    // Surrounding spaces in the value are ignored. asInvoker, any other value or no match gives an
    // empty result.
    const QString level = match.hasMatch() ? match.captured(2).trimmed() : QString();
    if (level == QLatin1String("requireAdministrator") ||
        level == QLatin1String("highestAvailable"))
        return level;
    return QString();
}

bool writeExecutionLevel(const QString &exePath, const QString &level)
{
    QString text;
    std::uint16_t language = 0;
    if (!manifestText(exePath, text, &language))
        return false;
    const QRegularExpressionMatch match = levelAttribute().match(text);
    if (!match.hasMatch())
        return false;
    // Only the value between the quotes changes. Example: level="asInvoker" with `level`
    // requireAdministrator becomes level="requireAdministrator".
    text.replace(match.capturedStart(2), match.capturedLength(2), level);
    const QByteArray bytes = text.toUtf8();

    const std::wstring path = nativeWidePath(exePath);
    // false keeps every other resource of the file.
    winres::ResourceUpdate update = winres::beginUpdateResource(path, false);
    if (!update)
        return false;
    const bool updated = winres::updateResource(
        update, kRtManifest, 1, language, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // A failed update discards the handle so nothing is written. The call returns false either
    // way.
    if (!winres::endUpdateResource(update, !updated) || !updated)
        return false;
    // The read-back goes through requestedExecutionLevel, so it matches only for
    // requireAdministrator or highestAvailable.
    return requestedExecutionLevel(exePath) == level;
}

bool writeConsoleSubsystem(const QString &exePath)
{
    std::vector<std::uint8_t> file;
    // The subsystem is changed in memory, then the whole file is written back.
    if (!readFile(exePath, file) || pe::setSubsystem(file, kSubsystemConsole).failed())
        return false;
    int systemError = 0;
    // The file is read again and parsed to confirm the new subsystem.
    return writeFileAtomically(exePath.toStdString(), file, systemError).ok() &&
           isConsoleProgram(exePath);
}

bool writeRunOptions(const QString &exePath, const std::vector<std::uint8_t> &record)
{
    const std::wstring path = nativeWidePath(exePath);
    winres::ResourceUpdate update = winres::beginUpdateResource(path, false);
    if (!update)
        return false;
    const bool updated =
        winres::updateResource(update, kRunOptionsType, kRunOptionsName, 0, record);
    if (!winres::endUpdateResource(update, !updated) || !updated)
        return false;
    const winres::ResourceModule module(path);
    ico::ImageBytes bytes;
    // The record counts as written only when the first resource of that type matches it byte for
    // byte.
    return module.loaded() && module.firstResource(kRunOptionsType, bytes) &&
           std::vector<std::uint8_t>(bytes.data, bytes.data + bytes.size) == record;
}

} // namespace quillon
