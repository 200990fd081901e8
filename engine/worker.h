// The window's adapter for the packaging job: runs one job per call on the
// thread it lives on and turns the job's report into three signals.
#pragma once

#include "jobrequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class Worker : public QObject
{
    Q_OBJECT

public:
    explicit Worker(QObject *parent = nullptr);

    // The resource-editing operations of resedit/, their lines sent through
    // logMessage.
    bool validateIcoData(const QByteArray &data);
    QByteArray extractIconFromExe(const QString &exePath);
    bool replaceExeIcon(const QString &exePath, const QByteArray &icoData);
    bool exeHasUsableIcon(const QString &exePath);
    bool writeVersionInfo(const QString &exePath, const QString &mainExeName);

signals:
    void progressChanged(int value);
    void logMessage(const QString &message);
    void finished(bool success);

public slots:
    // The job from its nine strings (cleanupTempArchive "1" removes the
    // archive afterwards), for callers that invoke it by name.
    void createPortableApp(const QString &folderPath, const QString &archivePath,
                           const QString &outputDir, const QString &mainExeName,
                           const QString &iconPath, const QString &compressionLevel,
                           const QString &compressionMethod, const QString &dictionarySize,
                           const QString &cleanupTempArchive);
    // The job from its typed request. Emits finished once, at its end.
    void runJob(const quillon::JobRequest &request);
};
