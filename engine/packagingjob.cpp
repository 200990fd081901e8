/*
 * Runs one packaging job from start to end. It logs the request's settings, deletes the archive
 * and its ".tmp" from an earlier run, checks the inputs and the output directory, and prepares a
 * private tool directory. It then runs the archive stage and the assembly stage, in that order.
 * Each helper logs its own failure line before returning false or an empty string, so
 * runPackagingJob only stops and passes false on. When encryption is requested, the key is made
 * once here and the same pointer goes to both stages.
 */
#include "packagingjob.h"

#include "jobstages.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>

namespace quillon {
namespace {

void logHeader(const JobRequest &request, const LogLine &log)
{
    log(QStringLiteral("开始创建便携应用..."));
    log(QStringLiteral("源文件夹: %1").arg(request.folderPath));
    log(QStringLiteral("主程序: %1").arg(request.mainExeName));
    log(QStringLiteral("输出目录: %1").arg(request.outputDir));
    log(QStringLiteral("压缩级别: %1").arg(request.compressionLevel));
    log(QStringLiteral("压缩方法: %1").arg(request.compressionMethod));
    log(QStringLiteral("字典大小: %1").arg(request.dictionarySize));
}

// The request's checks as the job words them. False after the failure line.
bool checkRequest(const JobRequest &request, const LogLine &log)
{
    const auto fail = [&log](const QString &line) {
        log(line);
        return false;
    };

    // The name goes verbatim into the configuration block and becomes a file
    // name on Windows.
    const JobCheckOutcome inputs =
        checkJobRequest(request, JobCheck::FolderMissing | JobCheck::MainProgramMissing |
                                     JobCheck::MainProgramNameInvalid);
    // Only the three checks asked for can fail here. Any other value falls through to the success
    // line below.
    switch (inputs.failed) {
    case JobCheck::FolderMissing:
        return fail(QStringLiteral("错误：源文件夹不存在"));
    case JobCheck::MainProgramMissing:
        log(QStringLiteral("错误：主程序 %1 不存在于源文件夹中").arg(request.mainExeName));
        return fail(QStringLiteral("完整路径: %1").arg(inputs.path));
    case JobCheck::MainProgramNameInvalid:
        return fail(QStringLiteral("错误：主程序文件名无效: %1").arg(request.mainExeName));
    default:
        break;
    }
    log(QStringLiteral("主程序路径验证成功: %1").arg(request.mainProgramPath()));

    // A missing output directory is created here, with its parents. The job stops only when mkpath
    // fails.
    if (!QDir(request.outputDir).exists() && !QDir().mkpath(request.outputDir)) {
        return fail(QStringLiteral("错误：无法创建输出目录: %1").arg(request.outputDir));
    }
    if (!checkJobRequest(request, JobCheck::OutputIsMainProgram).passed()) {
        return fail(QStringLiteral("错误：输出文件与源主程序路径相同，已中止以避免覆盖原始程序"));
    }
    return true;
}

// The per-user directory for the helper copies and the work copy; empty
// after the failure line.
QString jobToolDirectory(const LogLine &log)
{
    QString error;
    const QString dir = privateToolDirectory(&error);
    if (dir.isEmpty()) {
        log(QStringLiteral("错误：无法准备私有临时目录: %1").arg(error));
    }
    return dir;
}

} // namespace

bool runPackagingJob(const JobRequest &request, const JobReport &report)
{
    logHeader(request, report.log);
    // These files are removed before any check runs, so even a run that fails validation leaves
    // nothing from the previous run at archivePath.
    QFile::remove(request.archivePath);
    QFile::remove(request.archivePath + QStringLiteral(".tmp"));

    if (!checkRequest(request, report.log)) {
        return false;
    }
    const QString toolDir = jobToolDirectory(report.log);
    if (toolDir.isEmpty()) {
        return false;
    }
    // The key is made only when encrypting; otherwise both stages get nullptr. The key lives in
    // this frame for both stage calls.
    const ArchiveKey key = request.encrypt ? makeArchiveKey() : ArchiveKey();
    const ArchiveKey *archiveKey = request.encrypt ? &key : nullptr;
    // The && short-circuits, so assembly runs only after the archive stage has succeeded.
    return runArchiveStage(request, toolDir, archiveKey, report) &&
           runAssembly(request, toolDir, archiveKey, report);
}

} // namespace quillon
