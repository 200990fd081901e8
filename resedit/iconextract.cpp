// extractIconFromExe: copies the first icon group of an executable into ICO
// bytes, or else redraws the shell's large icon as a one-image ICO.
#include "resedit.h"

#include "ico.h"
#include "nativepath.h"
#include "platform_read.h"

#include <QBuffer>
#include <QImage>

#include <cstring>

namespace {

// The module's first icon group as ICO bytes, with the number of its images;
// false when the group cannot be used as a whole.
bool copyFirstIconGroup(const quillon::winres::ResourceModule &module,
                        std::vector<std::uint8_t> &ico, std::size_t &count)
{
    // The group resource is located and split into entries; failing either step rejects the whole
    // group, and the caller then falls back to redrawing.
    quillon::ico::ImageBytes group;
    std::vector<quillon::ico::GroupEntry> entries;
    if (!module.firstIconGroup(group) || !quillon::ico::parseGroup(group.data, group.size, entries))
        return false;
    // The count is set before assembly, so it already holds the entry count even if assembly
    // fails; the caller reads it only on success.
    count = entries.size();
    return quillon::ico::assembleIco(
        entries,
        [&module](std::uint16_t imageId, quillon::ico::ImageBytes &image) {
            // Each entry's image is looked up by its ID in the same module; the lambda's result
            // tells assembleIco whether that image exists.
            return module.iconImage(imageId, image);
        },
        ico);
}

QByteArray redrawIcon(const std::wstring &path, const quillon::LogLine &log)
{
    using quillon::winres::LargeIconStatus;
    quillon::winres::LargeIcon icon;
    // Each failure status logs its own message and yields an empty array, which the caller passes
    // on as "no icon".
    switch (quillon::winres::drawLargeIcon(path, icon)) {
    case LargeIconStatus::NoIcon:
        log(QStringLiteral("警告：无法从EXE提取图标"));
        return QByteArray();
    case LargeIconStatus::NoIconInfo:
        log(QStringLiteral("错误：无法获取图标信息"));
        return QByteArray();
    case LargeIconStatus::BadSize:
        log(QStringLiteral("错误：图标尺寸无效"));
        return QByteArray();
    case LargeIconStatus::Ok:
        break;
    }

    QImage image(icon.width, icon.height, QImage::Format_ARGB32);
    if (!image.isNull()) {
        image.fill(Qt::transparent);
        // Four bytes per pixel in B, G, R, A order match the in-memory layout of Format_ARGB32
        // pixels on a little-endian machine.
        const std::size_t rowBytes = std::size_t(icon.width) * 4;
        // Pixels are copied only when the buffer holds exactly width × height × 4 bytes, e.g. 4096
        // for 32×32. Otherwise the image stays fully transparent, and the check below then makes
        // it opaque.
        if (icon.hasPixels && icon.bgra.size() == rowBytes * std::size_t(icon.height)) {
            for (int y = 0; y < icon.height; ++y)
                std::memcpy(image.scanLine(y), icon.bgra.data() + std::size_t(y) * rowBytes,
                            rowBytes);
        }
        // A picture without any alpha is meant to be opaque.
        bool anyAlpha = false;
        // The outer condition ends the row loop at the first pixel with nonzero alpha, so only an
        // all-zero picture is scanned in full.
        for (int y = 0; y < image.height() && !anyAlpha; ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(row[x]) != 0) {
                    anyAlpha = true;
                    break;
                }
            }
        }
        // Converting to RGB32 makes every pixel's alpha 0xff.
        if (!anyAlpha)
            image = image.convertToFormat(QImage::Format_RGB32);
    }
    if (image.isNull()) {
        log(QStringLiteral("错误：无法将图标转换为位图"));
        return QByteArray();
    }
    // The test is "or": the image is enlarged whenever either side is at most 255. KeepAspectRatio
    // fits it inside 256×256, so 32×32 becomes 256×256 and 64×32 becomes 256×128.
    if (image.width() <= 255 || image.height() <= 255)
        image = image.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QBuffer buffer;
    // Failing either to open the buffer or to encode as ICO logs one message and returns empty.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "ICO", -1)) {
        log(QStringLiteral("错误：图标转换失败"));
        return QByteArray();
    }
    const QByteArray result = buffer.data();
    log(QStringLiteral("成功提取图标，大小: %1 字节").arg(result.size()));
    return result;
}

} // namespace

QByteArray quillon::extractIconFromExe(const QString &exePath, const LogLine &log)
{
    const std::wstring path = quillon::nativeWidePath(exePath);
    {
        // The block limits the module's lifetime to the resource attempt, so it is destroyed
        // before redrawIcon runs.
        const quillon::winres::ResourceModule module(path);
        if (module.loaded()) {
            std::vector<std::uint8_t> ico;
            std::size_t count = 0;
            if (copyFirstIconGroup(module, ico, count)) {
                const QByteArray result(reinterpret_cast<const char *>(ico.data()),
                                        static_cast<qsizetype>(ico.size()));
                log(QStringLiteral("从 EXE 资源中提取到 %1 个尺寸的图标，共 %2 字节")
                        .arg(count)
                        .arg(result.size()));
                return result;
            }
            // Logged only when the module loaded but had no usable group. A module that fails to
            // load goes to the redraw without a message here.
            log(QStringLiteral("EXE 中没有可用的图标资源，改用重绘方式"));
        }
    }
    return redrawIcon(path, log);
}
