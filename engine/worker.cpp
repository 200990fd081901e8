#include "worker.h"

#include "resedit.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

Worker::Worker(QObject *parent) : QObject(parent) {}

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
    const quillon::JobRequest request{
        folderPath,        archivePath,    outputDir,
        mainExeName,       iconPath,       compressionLevel,
        compressionMethod, dictionarySize, cleanupTempArchive == QLatin1String("1")};

    emit logMessage(QStringLiteral("开始创建便携应用..."));
    emit logMessage(QStringLiteral("源文件夹: %1").arg(request.folderPath));
    emit logMessage(QStringLiteral("主程序: %1").arg(request.mainExeName));
    emit logMessage(QStringLiteral("输出目录: %1").arg(request.outputDir));
    emit logMessage(QStringLiteral("压缩级别: %1").arg(request.compressionLevel));
    emit logMessage(QStringLiteral("压缩方法: %1").arg(request.compressionMethod));
    emit logMessage(QStringLiteral("字典大小: %1").arg(request.dictionarySize));

    QFile::remove(request.archivePath);
    QFile::remove(request.archivePath + QStringLiteral(".tmp"));

    if (!checkRequest(request) || !runArchiveStage(request)) {
        return;
    }
    runAssembly(request);
}

bool Worker::checkRequest(const quillon::JobRequest &request)
{
    using quillon::JobCheck;
    const auto fail = [this](const QString &line) {
        emit logMessage(line);
        emit finished(false);
        return false;
    };

    // The name goes verbatim into the configuration block and becomes a file
    // name on Windows.
    const quillon::JobCheckOutcome inputs =
        quillon::checkJobRequest(request, JobCheck::FolderMissing | JobCheck::MainProgramMissing |
                                              JobCheck::MainProgramNameInvalid);
    switch (inputs.failed) {
    case JobCheck::FolderMissing:
        return fail(QStringLiteral("错误：源文件夹不存在"));
    case JobCheck::MainProgramMissing:
        emit logMessage(
            QStringLiteral("错误：主程序 %1 不存在于源文件夹中").arg(request.mainExeName));
        return fail(QStringLiteral("完整路径: %1").arg(inputs.path));
    case JobCheck::MainProgramNameInvalid:
        return fail(QStringLiteral("错误：主程序文件名无效: %1").arg(request.mainExeName));
    default:
        break;
    }
    emit logMessage(QStringLiteral("主程序路径验证成功: %1").arg(request.mainProgramPath()));

    if (!QDir(request.outputDir).exists() && !QDir().mkpath(request.outputDir)) {
        return fail(QStringLiteral("错误：无法创建输出目录: %1").arg(request.outputDir));
    }

    if (!quillon::checkJobRequest(request, JobCheck::OutputIsMainProgram).passed()) {
        return fail(QStringLiteral("错误：输出文件与源主程序路径相同，已中止以避免覆盖原始程序"));
    }
    return true;
}

QString Worker::jobToolDirectory()
{
    QString error;
    const QString dir = quillon::privateToolDirectory(&error);
    if (dir.isEmpty()) {
        emit logMessage(QStringLiteral("错误：无法准备私有临时目录: %1").arg(error));
        emit finished(false);
    }
    return dir;
}
