#include "worker.h"

#include "atomicfile.h"
#include "jobtext.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 PieceSize = 1048576;

// Removes the per-job work copy (and a backup the icon step may have left
// beside it) however the assembly ends.
class WorkCopyGuard
{
public:
    explicit WorkCopyGuard(QString path) : m_path(std::move(path)) {}
    ~WorkCopyGuard()
    {
        QFile::remove(m_path);
        QFile::remove(m_path + QStringLiteral(".bak"));
    }
    WorkCopyGuard(const WorkCopyGuard &) = delete;
    WorkCopyGuard &operator=(const WorkCopyGuard &) = delete;

private:
    QString m_path;
};

} // namespace

void Worker::runAssembly(const quillon::JobRequest &request)
{
    const QString toolDir = jobToolDirectory();
    if (toolDir.isEmpty() || !copyModule(toolDir)) {
        return;
    }
    const IconChoice icon = selectIcon(request.iconPath, request.mainProgramPath());

    // Private to this job so concurrent jobs never share it.
    const QString workCopyPath = toolDir + QLatin1Char('/') +
                                 quillon::uniqueJobName(QStringLiteral("Quillon_sfx_work")) +
                                 QStringLiteral(".exe");
    const WorkCopyGuard workCopyGuard(workCopyPath);
    if (!makeWorkCopy(workCopyPath)) {
        return;
    }
    applyIconAndVersion(workCopyPath, request.mainExeName, icon);

    if (writeOutput(request, workCopyPath)) {
        finishJob(request);
    }
}

bool Worker::copyModule(const QString &toolDir)
{
    // Checked against the bundle.
    const QString moduleCopyPath = toolDir + QStringLiteral("/7zSD.sfx");
    if (quillon::ensureBundleCopy(QStringLiteral(":/resources/7zSD.sfx"), moduleCopyPath) ==
        quillon::BundleCopy::Failed) {
        emit logMessage(QStringLiteral("错误：无法复制SFX模块"));
        emit finished(false);
        return false;
    }
    return true;
}

bool Worker::makeWorkCopy(const QString &workCopyPath)
{
    QFile::remove(workCopyPath);
    // Taken from the bundle, not from the shared module copy, which a job of
    // another Quillon build may replace at any moment.
    if (quillon::ensureBundleCopy(QStringLiteral(":/resources/7zSD.sfx"), workCopyPath) ==
        quillon::BundleCopy::Failed) {
        emit logMessage(QStringLiteral("错误：无法创建 SFX 模板副本"));
        emit finished(false);
        return false;
    }
    QFile::setPermissions(workCopyPath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

void Worker::failOutputCreation(const QString &outputPath, const QString &reason)
{
    emit logMessage(QStringLiteral("错误：无法创建输出文件: %1（%2）").arg(outputPath, reason));
    emit finished(false);
}

bool Worker::writeOutput(const quillon::JobRequest &request, const QString &workCopyPath)
{
    // Written under a temporary name beside it and moved onto it only once
    // complete: a job that fails or dies leaves an existing output as it was.
    const QString outputPath = request.outputPath();
    // An existing output that cannot be written (a directory, a running
    // program on Windows) cannot be replaced either: said before any work.
    if (QFileInfo::exists(outputPath)) {
        QFile existing(outputPath);
        if (!existing.open(QIODevice::WriteOnly | QIODevice::Append)) {
            failOutputCreation(outputPath, existing.errorString());
            return false;
        }
    }
    quillon::AtomicFile output(outputPath.toStdString()); // UTF-8
    int systemError = 0;
    if (output.open(systemError).failed()) {
        failOutputCreation(outputPath, qt_error_string(systemError));
        return false;
    }
    // Every failure from here on removes the temporary file only.
    OutputFile file{output, systemError, {}};
    const bool written = writeModule(workCopyPath, file) &&
                         writeConfig(request.mainExeName, file) &&
                         writeArchive(request.archivePath, file);
    if (!written) {
        emit logMessage(file.failure);
        output.discard();
        emit finished(false);
        return false;
    }
    // Complete and on the disk: moved onto the output path.
    if (output.commit(systemError).failed()) {
        failOutputCreation(outputPath, qt_error_string(systemError));
        return false;
    }
    return true;
}

bool Worker::OutputFile::write(const char *data, qint64 size)
{
    if (output.write(reinterpret_cast<const std::uint8_t *>(data), std::size_t(size), systemError)
            .ok()) {
        return true;
    }
    failure = QStringLiteral("写入错误: %1").arg(qt_error_string(systemError));
    return false;
}

bool Worker::writeModule(const QString &workCopyPath, OutputFile &file)
{
    QFile workCopy(workCopyPath);
    if (!workCopy.open(QIODevice::ReadOnly)) {
        file.failure = QStringLiteral("错误：无法读取SFX模块");
        return false;
    }
    const QByteArray module = workCopy.readAll();
    workCopy.close();
    if (!file.write(module.constData(), module.size())) {
        return false;
    }
    emit logMessage(QStringLiteral("SFX模块写入成功"));
    return true;
}

bool Worker::writeConfig(const QString &mainExeName, OutputFile &file)
{
    const QByteArray config = quillon::buildSfxConfig(mainExeName).toUtf8();
    if (!file.write(config.constData(), config.size())) {
        return false;
    }
    emit logMessage(QStringLiteral("配置写入成功，大小: %1 字节").arg(config.size()));
    return true;
}

bool Worker::writeArchive(const QString &archivePath, OutputFile &file)
{
    // Streamed piece by piece.
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        file.failure = QStringLiteral("错误：无法读取压缩包文件");
        return false;
    }
    const qint64 archiveSize = archive.size();
    emit logMessage(QStringLiteral("准备写入压缩包数据，大小: %1 字节").arg(archiveSize));
    qint64 written = 0;
    QByteArray piece(int(PieceSize), Qt::Uninitialized);
    while (!archive.atEnd()) {
        const qint64 got = archive.read(piece.data(), PieceSize);
        if (got <= 0) {
            // A read error would otherwise spin here for ever.
            file.failure = QStringLiteral("错误：无法读取压缩包文件");
            return false;
        }
        // A short write (a full disk, a file size limit) loses data as surely
        // as a failed one.
        if (!file.write(piece.constData(), got)) {
            return false;
        }
        written += got;
        if (archiveSize > 0) {
            emit progressChanged(int(50 + written * 45 / archiveSize));
        }
    }
    archive.close();
    // Data that cannot reach the disk is a write error too.
    if (file.output.flush(file.systemError).failed()) {
        file.failure = QStringLiteral("写入错误: %1").arg(qt_error_string(file.systemError));
        return false;
    }
    emit logMessage(QStringLiteral("压缩包数据写入完成，共写入: %1 字节").arg(written));
    return true;
}

void Worker::finishJob(const quillon::JobRequest &request)
{
    if (request.cleanupArchive) {
        QFile::remove(request.archivePath);
    }
    const QString outputPath = request.outputPath();
    if (!QFile::exists(outputPath)) {
        emit logMessage(QStringLiteral("错误：创建单文件失败，输出文件不存在"));
        emit finished(false);
        return;
    }
    QFile::setPermissions(outputPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    emit logMessage(QStringLiteral("成功创建便携应用！最终文件大小: %1 字节")
                        .arg(QFileInfo(outputPath).size()));
    emit logMessage(QStringLiteral("输出文件: %1").arg(QDir::toNativeSeparators(outputPath)));
    emit progressChanged(100);
    emit finished(true);
}
