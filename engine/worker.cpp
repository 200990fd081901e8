/*
 * Adapts the engine's free functions to Qt signals. Each resource-editing wrapper forwards its
 * call with a lambda that re-emits every log line as logMessage; exeHasUsableIcon passes no
 * logger. The job entry points build a JobRequest and pass a JobReport whose two callbacks emit
 * logMessage and progressChanged, and the job runs synchronously in the calling thread.
 */
#include "worker.h"

#include "packagingjob.h"
#include "resedit.h"

Worker::Worker(QObject *parent) : QObject(parent)
{
    // Registering the type lets a JobRequest travel through queued signal-slot connections and
    // invocations by name, such as a runJob call made from another thread.
    qRegisterMetaType<quillon::JobRequest>();
}

bool Worker::validateIcoData(const QByteArray &data)
{
    return quillon::validateIcoData(data, [this](const QString &line) { emit logMessage(line); });
}

QByteArray Worker::extractIconFromExe(const QString &exePath)
{
    return quillon::extractIconFromExe(exePath,
                                       [this](const QString &line) { emit logMessage(line); });
}

bool Worker::replaceExeIcon(const QString &exePath, const QByteArray &icoData)
{
    return quillon::replaceExeIcon(exePath, icoData,
                                   [this](const QString &line) { emit logMessage(line); });
}

bool Worker::exeHasUsableIcon(const QString &exePath)
{
    return quillon::exeHasUsableIcon(exePath);
}

bool Worker::writeVersionInfo(const QString &exePath, const QString &mainExeName)
{
    return quillon::writeVersionInfo(exePath, mainExeName,
                                     [this](const QString &line) { emit logMessage(line); });
}

void Worker::createPortableApp(const QString &folderPath, const QString &archivePath,
                               const QString &outputDir, const QString &mainExeName,
                               const QString &iconPath, const QString &compressionLevel,
                               const QString &compressionMethod, const QString &dictionarySize,
                               const QString &cleanupTempArchive)
{
    quillon::JobRequest request;
    request.folderPath = folderPath;
    request.archivePath = archivePath;
    request.outputDir = outputDir;
    request.mainExeName = mainExeName;
    request.iconPath = iconPath;
    request.compressionLevel = compressionLevel;
    request.compressionMethod = compressionMethod;
    request.dictionarySize = dictionarySize;
    // Only the exact string "1" turns cleanup on; "true", "yes" or an empty string all keep the
    // archive.
    request.cleanupArchive = cleanupTempArchive == QLatin1String("1");
    runJob(request);
}

void Worker::runJob(const quillon::JobRequest &request)
{
    const quillon::JobReport report{[this](const QString &line) { emit logMessage(line); },
                                    [this](int value) { emit progressChanged(value); }};
    // finished carries runPackagingJob's result and is emitted after it returns. Every log and
    // progress signal of the job therefore comes before it.
    emit finished(quillon::runPackagingJob(request, report));
}
