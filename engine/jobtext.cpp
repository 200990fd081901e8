/*
 * Builds the archiver's command line and the form of it the log shows, parses the archiver's
 * output into progress values and log lines, and writes the self-extractor's configuration block.
 * Path separators are converted only for the Windows style. The parser remembers the highest
 * percentage it has seen, so its progress values only rise over a job.
 */
#include "jobtext.h"

#include "jobprogress.h"

#include <QFileInfo>

namespace quillon {

PathStyle nativePathStyle()
{
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Unix;
#endif
}

namespace {

QString toStyle(QString path, PathStyle style)
{
    // The Unix style leaves the path unchanged, backslashes included.
    if (style == PathStyle::Windows) {
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    return path;
}

} // namespace

QString archiverSourceSpec(const QString &folderPath, PathStyle style)
{
    // Windows "C:/app" becomes "C:/app\*", and toStyle then turns it into "C:\app\*".
    const QLatin1String tail =
        style == PathStyle::Windows ? QLatin1String("\\*") : QLatin1String("/*");
    return toStyle(folderPath + tail, style);
}

QStringList archiverArguments(const QString &archivePath, const QString &folderPath,
                              const QString &compressionLevel, const QString &compressionMethod,
                              const QString &dictionarySize, PathStyle style)
{
    QStringList args;
    args << QStringLiteral("a") << QStringLiteral("-t7z") << toStyle(archivePath, style)
         << archiverSourceSpec(folderPath, style) << QStringLiteral("-r")
         << QStringLiteral("-mx=") + compressionLevel;
    // With -m0 the method wins over -mx: storing needs the Copy method, which
    // takes no dictionary (the archiver refuses one).
    const bool store = compressionLevel == QLatin1String("0");
    args << QStringLiteral("-m0=") + (store ? QStringLiteral("Copy") : compressionMethod);
    if (!store && !dictionarySize.isEmpty()) {
        args << QStringLiteral("-md=") + dictionarySize;
    }
    // -bsp1 sends the archiver's progress percentages to standard output, where the parser reads
    // them.
    args << QStringLiteral("-bsp1") << QStringLiteral("-ssc");
    return args;
}

QStringList encryptionArguments(const QString &password)
{
    return {QStringLiteral("-p") + password, QStringLiteral("-mhe=on")};
}

QString displayedArguments(const QStringList &args)
{
    QStringList shown = args;
    for (QString &arg : shown) {
        // The whole switch is masked, so no part of the password reaches the log.
        if (arg.startsWith(QLatin1String("-p"))) {
            arg = QStringLiteral("-p***");
        }
    }
    return shown.join(QLatin1Char(' '));
}

ArchiverOutputParser::Step ArchiverOutputParser::parseArchiverOutput(const QByteArray &chunk)
{
    Step step;
    // A poll that read nothing yields an empty step.
    if (chunk.isEmpty()) {
        return step;
    }
    const QString text = QString::fromLocal8Bit(chunk);
    const QRegularExpressionMatch match = m_percent.match(text);
    if (match.hasMatch()) {
        const int percent = match.captured(1).toInt(); // 0 when it does not fit an int
        // Only a new high emits progress. 37% gives 37*45/100 = 16, and a later 37% or 20% emits
        // nothing.
        if (m_highest < percent) {
            m_highest = percent;
            step.progress = jobprogress::archiving(percent);
        }
    }
    const QString trimmed = text.trimmed();
    // A chunk that is only the highest percentage so far, such as "37%", is not logged. Any other
    // non-blank text is logged trimmed.
    if (!trimmed.isEmpty() && trimmed != QString::number(m_highest) + QLatin1Char('%')) {
        step.logLine = trimmed;
    }
    return step;
}

QString buildSfxConfig(const QString &mainExeName)
{
    // "setup.v2.exe" gives the title "setup.v2".
    const QString title = QFileInfo(mainExeName).completeBaseName();
    QString block;
    block += QStringLiteral(";!@Install@!UTF-8!\n");
    block += QStringLiteral("Title=\"") + title + QStringLiteral("\"\n");
    block += QStringLiteral("Progress=\"no\"\n");
    block += QStringLiteral("ExecuteFile=\"") + mainExeName + QStringLiteral("\"\n");
    block += QStringLiteral(";!@InstallEnd@!\n");
    return block;
}

bool isValidMainProgramName(const QString &name)
{
    // A trailing dot or blank is rejected because Windows drops it from file names.
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) {
        return false;
    }
    for (const QChar ch : name) {
        // Control characters include line breaks, which would split a line of the configuration
        // block.
        if (ch.category() == QChar::Other_Control || QStringView(u"<>:\"/\\|?*").contains(ch)) {
            return false;
        }
    }
    return true;
}

} // namespace quillon
