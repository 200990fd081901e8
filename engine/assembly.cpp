#include "jobstages.h"

#include "atomicfile.h"
#include "jobtext.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillon {
namespace {

constexpr qint64 PieceSize = 1048576;
const QString ModuleResource = QStringLiteral(":/resources/7zSD.sfx");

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

// The output being written and the line a failed step leaves for it.
struct OutputFile
{
    AtomicFile &output;
    int &systemError;
    QString failure;

    bool write(const char *data, qint64 size)
    {
        if (output
                .write(reinterpret_cast<const std::uint8_t *>(data), std::size_t(size), systemError)
                .ok()) {
            return true;
        }
        failure = QStringLiteral("写入错误: %1").arg(qt_error_string(systemError));
        return false;
    }
};

bool makeWorkCopy(const QString &workCopyPath, const LogLine &log)
{
    QFile::remove(workCopyPath);
    // Each job copies the bundle's module afresh: a shared copy could be
    // replaced at any moment by a job of another Quillon build.
    if (ensureBundleCopy(ModuleResource, workCopyPath) == BundleCopy::Failed) {
        log(QStringLiteral("错误：无法创建 SFX 模板副本"));
        return false;
    }
    QFile::setPermissions(workCopyPath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

bool writeModule(const QString &workCopyPath, OutputFile &file, const LogLine &log)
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
    log(QStringLiteral("SFX模块写入成功"));
    return true;
}

bool writeConfig(const QString &mainExeName, OutputFile &file, const LogLine &log)
{
    const QByteArray config = buildSfxConfig(mainExeName).toUtf8();
    if (!file.write(config.constData(), config.size())) {
        return false;
    }
    log(QStringLiteral("配置写入成功，大小: %1 字节").arg(config.size()));
    return true;
}

bool writeArchive(const QString &archivePath, OutputFile &file, const JobReport &report)
{
    // Streamed piece by piece.
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        file.failure = QStringLiteral("错误：无法读取压缩包文件");
        return false;
    }
    const qint64 archiveSize = archive.size();
    report.log(QStringLiteral("准备写入压缩包数据，大小: %1 字节").arg(archiveSize));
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
            report.progress(jobprogress::writing(written, archiveSize));
        }
    }
    archive.close();
    // Data that cannot reach the disk is a write error too.
    if (file.output.flush(file.systemError).failed()) {
        file.failure = QStringLiteral("写入错误: %1").arg(qt_error_string(file.systemError));
        return false;
    }
    report.log(QStringLiteral("压缩包数据写入完成，共写入: %1 字节").arg(written));
    return true;
}

bool failOutputCreation(const QString &outputPath, const QString &reason, const LogLine &log)
{
    log(QStringLiteral("错误：无法创建输出文件: %1（%2）").arg(outputPath, reason));
    return false;
}

// Module, block and archive written under a temporary name beside the output
// and moved onto it only once complete: a job that fails or dies leaves an
// existing output as it was.
bool writeOutput(const JobRequest &request, const QString &workCopyPath, const JobReport &report)
{
    const QString outputPath = request.outputPath();
    // An existing output that cannot be written (a directory, a running
    // program on Windows) cannot be replaced either: said before any work.
    if (QFileInfo::exists(outputPath)) {
        QFile existing(outputPath);
        if (!existing.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return failOutputCreation(outputPath, existing.errorString(), report.log);
        }
    }
    // What a killed job left beside the output; never a live job's file.
    removeStaleTemporaries(outputPath.toStdString());
    AtomicFile output(outputPath.toStdString()); // UTF-8
    int systemError = 0;
    if (output.open(systemError).failed()) {
        return failOutputCreation(outputPath, qt_error_string(systemError), report.log);
    }
    // Every failure from here on removes the temporary file only.
    OutputFile file{output, systemError, {}};
    const bool written = writeModule(workCopyPath, file, report.log) &&
                         writeConfig(request.mainExeName, file, report.log) &&
                         writeArchive(request.archivePath, file, report);
    if (!written) {
        report.log(file.failure);
        output.discard();
        return false;
    }
    // Complete and on the disk: moved onto the output path.
    if (output.commit(systemError).failed()) {
        return failOutputCreation(outputPath, qt_error_string(systemError), report.log);
    }
    return true;
}

bool finishJob(const JobRequest &request, const JobReport &report)
{
    if (request.cleanupArchive) {
        QFile::remove(request.archivePath);
    }
    const QString outputPath = request.outputPath();
    if (!QFile::exists(outputPath)) {
        report.log(QStringLiteral("错误：创建单文件失败，输出文件不存在"));
        return false;
    }
    QFile::setPermissions(outputPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    report.log(QStringLiteral("成功创建便携应用！最终文件大小: %1 字节")
                   .arg(QFileInfo(outputPath).size()));
    report.log(QStringLiteral("输出文件: %1").arg(QDir::toNativeSeparators(outputPath)));
    report.progress(jobprogress::Done);
    return true;
}

} // namespace

bool runAssembly(const JobRequest &request, const QString &toolDir, const ArchiveKey *key,
                 const JobReport &report)
{
    // A bundle without a module can make no output: said before the icon work.
    if (!QFileInfo(ModuleResource).isFile()) {
        report.log(QStringLiteral("错误：无法复制SFX模块"));
        return false;
    }
    const IconChoice icon = selectIcon(request.iconPath, request.mainProgramPath(), report.log);

    // Private to this job so concurrent jobs never share it.
    const QString workCopyPath = toolDir + QLatin1Char('/') +
                                 uniqueJobName(QStringLiteral("Quillon_sfx_work")) +
                                 QStringLiteral(".exe");
    const WorkCopyGuard workCopyGuard(workCopyPath);
    if (!makeWorkCopy(workCopyPath, report.log)) {
        return false;
    }
    applyIconAndVersion(workCopyPath, request.mainExeName, icon, report.log);
    return applyRunMode(workCopyPath, request, report.log) &&
           applyRunOptions(workCopyPath, request, key, report.log) &&
           writeOutput(request, workCopyPath, report) && finishJob(request, report);
}

} // namespace quillon
