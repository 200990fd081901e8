// writeVersionInfo: puts the version-information resource into an executable
// through the platform's resource update and reads it back.
#include "resedit.h"

#include "nativepath.h"
#include "platform_read.h"
#include "platform_write.h"
#include "versioninfo.h"

namespace {

// Version information is resource type 16 (RT_VERSION), stored as name 1 under kLanguageEnUs.
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kVersionName = 1;
constexpr std::uint16_t kLanguageEnUs = 0x0409;

// Reads the description back the way the shell would; empty when the
// version information cannot be found.
bool readBackDescription(const std::wstring &exePath, QString &description)
{
    namespace winres = quillon::winres;
    // Size zero means the version resource could not be found. Otherwise the buffer is filled to
    // that size.
    const std::uint32_t size = winres::fileVersionInfoSize(exePath);
    if (size == 0)
        return false;
    std::vector<std::uint8_t> buffer;
    if (!winres::fileVersionInfo(exePath, size, buffer))
        return false;
    const void *value = nullptr;
    std::uint32_t length = 0;
    // The string table key begins with 0409, the language the resource is written under, so the
    // query finds what this file wrote.
    if (!winres::verQueryValue(buffer, L"\\StringFileInfo\\040904B0\\FileDescription", &value,
                               &length) ||
        !value || length == 0)
        return false;
    // The raw value is turned into UTF-16 text by versionText before it is shown.
    const std::u16string text = winres::versionText(buffer, value, length);
    description = QString::fromStdU16String(text);
    return true;
}

} // namespace

bool quillon::writeVersionInfo(const QString &exePath, const QString &mainExeName,
                               const LogLine &log)
{
    namespace winres = quillon::winres;
    // An empty result means building failed, and the file is never opened.
    const QByteArray bytes = quillon::buildVersionInfo(mainExeName);
    if (bytes.isEmpty()) {
        log(QStringLiteral("警告：版本信息资源构造失败，跳过版本信息替换"));
        return false;
    }

    const std::wstring path = quillon::nativeWidePath(exePath);
    // false keeps the file's other resources, such as icons and the manifest.
    winres::ResourceUpdate update = winres::beginUpdateResource(path, false);
    if (!update) {
        // The logged code is the last error left by the failed begin.
        log(QStringLiteral("警告：无法打开 PE 文件写入版本信息（错误码: %1）")
                .arg(winres::lastError()));
        return false;
    }

    // Clearing it means a code read after a failed update comes from this update, not from an
    // earlier call.
    winres::setLastError(0);
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const bool updated =
        winres::updateResource(update, kRtVersion, kVersionName, kLanguageEnUs, data);
    // Each code stays 0 for a step that succeeded, so the log shows which step failed.
    std::uint32_t writeError = 0;
    std::uint32_t commitError = 0;
    bool committed = false;
    if (!updated) {
        writeError = winres::lastError();
        // The handle is always ended with commit, also after a failed update.
        committed = winres::endUpdateResource(update, false);
        if (!committed)
            commitError = winres::lastError();
    } else {
        committed = winres::endUpdateResource(update, false);
        if (!committed)
            commitError = winres::lastError();
    }
    // Example: update succeeds, commit fails with code 5. The line reads 写入 成功 错误码 0 / 提交 失败 错误码
    // 5, with the data size.
    if (!updated || !committed) {
        const QString failure = QStringLiteral("失败");
        const QString success = QStringLiteral("成功");
        log(QStringLiteral(
                "警告：版本信息写入失败（写入 %1 错误码 %2 / 提交 %3 错误码 %4，数据 %5 字节）")
                .arg(updated ? success : failure)
                .arg(writeError)
                .arg(committed ? success : failure)
                .arg(commitError)
                .arg(bytes.size()));
        return false;
    }

    QString description;
    // A failed read-back only logs a warning. The function still returns true because the write
    // was committed.
    if (readBackDescription(path, description))
        log(QStringLiteral("版本信息已写入并校验通过：%1").arg(description));
    else
        log(QStringLiteral("警告：版本信息已写入但回读校验失败"));
    return true;
}
