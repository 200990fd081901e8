// The icon and version step of the assembly: selectIcon chooses the icon
// before the work copy exists, applyIconAndVersion puts it and the version
// resource into the work copy. Problems are warnings; the job always goes on.
#include "jobstages.h"

#include <QFile>

namespace quillon {
namespace {

// The user's icon file when it can be read and is a usable ICO.
bool takeUserIcon(const QString &iconPath, IconChoice &choice, const LogLine &log)
{
    if (!QFile::exists(iconPath)) {
        log(QStringLiteral("警告：图标文件不存在: %1").arg(iconPath));
        return false;
    }
    QFile file(iconPath);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("警告：无法打开图标文件: %1").arg(iconPath));
        return false;
    }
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
    if (!iconPath.isEmpty() && takeUserIcon(iconPath, choice, log)) {
        return choice;
    }
    log(QStringLiteral("尝试从主程序提取图标..."));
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
        if (!replaceExeIcon(workCopyPath, choice.data, log)) {
            log(QStringLiteral("警告：图标替换失败，将保留 SFX 默认图标"));
        }
    } else {
        log(QStringLiteral("警告：没有可用的图标数据，将保留 SFX 默认图标"));
    }
    writeVersionInfo(workCopyPath, mainExeName, log);
}

} // namespace quillon
