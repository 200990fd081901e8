// The icon and version step of the assembly: selectIcon chooses the icon
// before the work copy exists, applyIconAndVersion puts it and the version
// resource into the work copy (problems are warnings; the job goes on), and
// applyRunMode gives the work copy the main program's way of starting.
#include "jobstages.h"

#include "runoptions.h"

#include <QFile>

namespace quillon {
namespace {

// The user's icon file when it can be read and is a usable ICO.
bool takeUserIcon(const QString &iconPath, IconChoice &choice, const LogLine &log)
{
    // Each failure here is only a warning. Returning false sends selectIcon on to the main
    // program's icon.
    if (!QFile::exists(iconPath)) {
        log(QStringLiteral("警告：图标文件不存在: %1").arg(iconPath));
        return false;
    }
    QFile file(iconPath);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("警告：无法打开图标文件: %1").arg(iconPath));
        return false;
    }
    // On an invalid file these bytes stay in choice. selectIcon then overwrites them with the
    // extracted icon.
    choice.data = file.readAll();
    file.close();
    if (validateIcoData(choice.data, log)) {
        log(QStringLiteral("使用用户提供的图标文件"));
        return true;
    }
    log(QStringLiteral("警告：提供的图标文件无效，将尝试从主程序提取图标"));
    return false;
}

} // namespace

IconChoice selectIcon(const QString &iconPath, const QString &mainProgramPath, const LogLine &log)
{
    IconChoice choice;
    log(QStringLiteral("开始处理图标..."));
    // An empty path skips the user's icon without a warning line.
    if (!iconPath.isEmpty() && takeUserIcon(iconPath, choice, log)) {
        return choice;
    }
    log(QStringLiteral("尝试从主程序提取图标..."));
    // When this extraction is not valid either, useIcon turns false. The data is then ignored, and
    // applyIconAndVersion logs that the module's default icon stays.
    choice.data = extractIconFromExe(mainProgramPath, log);
    if (validateIcoData(choice.data, log)) {
        log(QStringLiteral("成功从主程序提取图标"));
    } else {
        log(QStringLiteral("警告：无法从主程序提取有效图标，将保留 SFX 默认图标"));
        choice.useIcon = false;
    }
    return choice;
}

void applyIconAndVersion(const QString &workCopyPath, const QString &mainExeName,
                         const IconChoice &choice, const LogLine &log)
{
    if (choice.useIcon) {
        log(QStringLiteral("开始替换图标..."));
        // A failed replacement only warns. The work copy goes on to the version step unchanged.
        if (!replaceExeIcon(workCopyPath, choice.data, log)) {
            log(QStringLiteral("警告：图标替换失败，将保留 SFX 默认图标"));
        }
    } else {
        log(QStringLiteral("警告：没有可用的图标数据，将保留 SFX 默认图标"));
    }
    // Written whether or not an icon was applied, so every output carries the main program's name
    // in its version resource.
    writeVersionInfo(workCopyPath, mainExeName, log);
}

bool applyRunMode(const QString &workCopyPath, const JobRequest &request, const LogLine &log)
{
    const QString mainProgram = request.mainProgramPath();
    // Only a console main program changes the subsystem. Any other program leaves the work copy's
    // subsystem untouched.
    if (isConsoleProgram(mainProgram)) {
        if (!writeConsoleSubsystem(workCopyPath)) {
            log(QStringLiteral("错误：无法为输出设置控制台子系统"));
            return false;
        }
        log(QStringLiteral("主程序为控制台程序，输出使用控制台子系统"));
    }
    // runAsAdmin overrides whatever the main program's manifest asks for. An empty level means no
    // level is written at all.
    const QString level = request.runAsAdmin ? QStringLiteral("requireAdministrator")
                                             : requestedExecutionLevel(mainProgram);
    if (!level.isEmpty()) {
        if (!writeExecutionLevel(workCopyPath, level)) {
            log(QStringLiteral("错误：无法写入输出的权限级别: %1").arg(level));
            return false;
        }
        log(QStringLiteral("输出启动时请求权限级别: %1").arg(level));
    }
    return true;
}

bool applyRunOptions(const QString &workCopyPath, const JobRequest &request, const ArchiveKey *key,
                     const LogLine &log)
{
    RunOptions options;
    if (request.keepExtracted) {
        options.flags |= RunFlagKeepExtracted;
    }
    if (key) {
        options.flags |= RunFlagEncrypted;
        options.password = key->password.toStdU16String();
        // Narrowed to one byte; a power such as 19 fits.
        options.keyCycles = std::uint8_t(key->cyclesPower);
        options.keySalt.assign(key->salt.begin(), key->salt.end());
        options.key.assign(key->key.begin(), key->key.end());
    }
    // With neither option set no record is written and the work copy is left as it is.
    if (options.flags == 0) {
        return true;
    }
    const std::vector<std::uint8_t> record = encodeRunOptions(options);
    // An empty encoding counts as a failure, just as a failed write does.
    if (record.empty() || !writeRunOptions(workCopyPath, record)) {
        log(QStringLiteral("错误：无法写入输出的运行选项"));
        return false;
    }
    // Names only the options that were set, joined with the ideographic comma.
    QStringList said;
    if (request.keepExtracted) {
        said << QStringLiteral("保留解压目录");
    }
    if (key) {
        said << QStringLiteral("加密文件内容");
    }
    log(QStringLiteral("运行选项已写入输出: %1").arg(said.join(QStringLiteral("、"))));
    return true;
}

} // namespace quillon
