#include "jobstages.h"

#include "jobtext.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace quillon {
namespace {

// The archiver copied from the bundle into `toolDir`; empty after the failure
// line. A copy that differs from the bundle's (stale or planted) is replaced
// before it is ever run.
QString archiverCopy(const QString &toolDir, const LogLine &log)
{
    const QString archiverPath = toolDir + QStringLiteral("/7zr.exe");
    const BundleCopy copy = ensureBundleCopy(QStringLiteral(":/resources/7zr.exe"), archiverPath);
    if (copy == BundleCopy::Failed) {
        log(QStringLiteral("错误：无法复制7zr.exe到临时目录"));
        return QString();
    }
    if (copy == BundleCopy::Copied) {
        log(QStringLiteral("7zr.exe已复制到临时目录"));
    }
    return archiverPath;
}

// Runs the archiver to its end, its output turned into log lines and
// progress. False after the failure lines when it cannot be started.
bool runArchiver(QProcess &process, const QString &archiverPath, const QStringList &args,
                 const JobReport &report)
{
    process.start(archiverPath, args, QIODevice::ReadWrite);
    if (!process.waitForStarted(5000)) {
        report.log(QStringLiteral("错误：无法启动7zr.exe，路径: %1").arg(archiverPath));
        report.log(QStringLiteral("错误详情: %1").arg(process.errorString()));
        return false;
    }
    report.log(QStringLiteral("7z进程已启动，开始压缩..."));

    ArchiverOutputParser parser;
    const auto passOn = [&report, &parser](const QByteArray &chunk) {
        const ArchiverOutputParser::Step step = parser.parseArchiverOutput(chunk);
        if (step.progress) {
            report.progress(*step.progress);
        }
        if (!step.logLine.isEmpty()) {
            report.log(step.logLine);
        }
    };
    // No overall time limit: a large folder may legitimately take hours.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(200);
        passOn(process.readAllStandardOutput());
    }
    process.waitForFinished(1000);
    passOn(process.readAllStandardOutput());
    return true;
}

} // namespace

bool runArchiveStage(const JobRequest &request, const QString &toolDir, const ArchiveKey *key,
                     const JobReport &report)
{
    const QString archiverPath = archiverCopy(toolDir, report.log);
    if (archiverPath.isEmpty()) {
        return false;
    }
    QStringList args =
        archiverArguments(request.archivePath, request.folderPath, request.compressionLevel,
                          request.compressionMethod, request.dictionarySize, nativePathStyle());
    if (key) {
        args << encryptionArguments(key->password);
    }
    // The copy's path as built (forward slashes); only the arguments are
    // native. The password never reaches the log.
    report.log(QStringLiteral("执行命令: %1 %2").arg(archiverPath, displayedArguments(args)));

    QProcess process;
    // Merged: the archiver's errors reach the log through the parser.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QDir::tempPath());
    if (!runArchiver(process, archiverPath, args, report)) {
        return false;
    }
    if (process.exitCode() != 0) {
        // The error channel is merged into the output, so it is empty here.
        report.log(QStringLiteral("7z错误输出: "));
        report.log(QStringLiteral("7z退出代码: %1").arg(process.exitCode()));
        QFile::remove(request.archivePath);
        return false;
    }
    if (!QFileInfo::exists(request.archivePath)) {
        report.log(QStringLiteral("错误：压缩包未生成"));
        return false;
    }
    report.log(
        QStringLiteral("压缩包创建成功，大小: %1 字节").arg(QFileInfo(request.archivePath).size()));
    report.progress(jobprogress::Archived);
    return true;
}

} // namespace quillon
