// The packaging worker: one job per createPortableApp call, reported through
// three signals. Lives on a thread of its own.
#pragma once

#include "jobrequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace quillon {
class AtomicFile;
}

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
    void createPortableApp(const QString &folderPath, const QString &archivePath,
                           const QString &outputDir, const QString &mainExeName,
                           const QString &iconPath, const QString &compressionLevel,
                           const QString &compressionMethod, const QString &dictionarySize,
                           const QString &cleanupTempArchive);

private:
    // Icon and version step (engine/iconstep.cpp), run inside the assembly.
    struct IconChoice
    {
        QByteArray data;
        bool useIcon = true;
    };
    IconChoice selectIcon(const QString &iconPath, const QString &mainProgramPath);
    void applyIconAndVersion(const QString &workCopyPath, const QString &mainExeName,
                             const IconChoice &choice);

    // The job on its request. False (after the error line) when a check
    // fails or the output directory cannot be made.
    bool checkRequest(const quillon::JobRequest &request);
    // Job stages (engine/). Each emits its own failure lines and finished(false).
    bool runArchiveStage(const quillon::JobRequest &request);
    void runAssembly(const quillon::JobRequest &request);

    // The assembly's steps (engine/assembly.cpp).
    bool copyModule(const QString &toolDir);
    bool makeWorkCopy(const QString &workCopyPath);
    // The output being written and the line a failed step leaves for it.
    struct OutputFile
    {
        quillon::AtomicFile &output;
        int &systemError;
        QString failure;

        bool write(const char *data, qint64 size);
    };
    bool writeOutput(const quillon::JobRequest &request, const QString &workCopyPath);
    void failOutputCreation(const QString &outputPath, const QString &reason);
    bool writeModule(const QString &workCopyPath, OutputFile &file);
    bool writeConfig(const QString &mainExeName, OutputFile &file);
    bool writeArchive(const QString &archivePath, OutputFile &file);
    void finishJob(const quillon::JobRequest &request);
    // The per-user directory for helper copies; on failure emits the error
    // line and finished(false) and returns an empty string.
    QString jobToolDirectory();
};
