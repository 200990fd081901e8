// Icon resources and version information without the Windows loader and
// shell: the portable PE reader, and for the large icon the image of the
// first icon group that the shell would pick, decoded to pixels.
#include "platform_read.h"

#include "bytereader.h"
#include "peimage.h"
#include "platform_portable.h"

#include <QFile>
#include <QImage>

#include <cstring>

namespace quillon::winres {

namespace {

// Parses the file through a read-only mapping, so only the pages the reader
// touches (headers, resource tree, resource data) are read from disk.
bool loadImage(const std::wstring &path, pe::PeImage &image)
{
    QFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    uchar *data = file.map(0, size);
    if (!data) {
        // Some file systems cannot map; read the file instead.
        const QByteArray bytes = file.readAll();
        return pe::parsePe(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                           static_cast<std::uint64_t>(bytes.size()), image)
            .ok();
    }
    const bool ok = pe::parsePe(data, static_cast<std::uint64_t>(size), image).ok();
    file.unmap(data);
    return ok;
}

const pe::Resource *firstGroup(const pe::PeImage &image)
{
    const auto type = pe::ResId::fromId(pe::kRtGroupIcon);
    const std::vector<pe::ResId> names = pe::resourceNames(image, type);
    return names.empty() ? nullptr : pe::findResource(image, type, names.front());
}

const pe::Resource *iconResource(const pe::PeImage &image, std::uint16_t imageId)
{
    return pe::findResource(image, pe::ResId::fromId(pe::kRtIcon), pe::ResId::fromId(imageId));
}

// One node of a version tree: where its value lies and where its children
// begin and end, all as offsets into the buffer.
struct VersionNode
{
    QString key;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::uint64_t valueOffset = 0;
    std::uint64_t childrenOffset = 0;
    std::uint64_t end = 0;
};

std::uint64_t align4(std::uint64_t value)
{
    return (value + 3) & ~std::uint64_t{3};
}

bool readVersionNode(const ByteReader &buffer, std::uint64_t offset, std::uint64_t limit,
                     VersionNode &node)
{
    std::uint16_t length = 0;
    if (!buffer.peekAt(offset, length) || !buffer.peekAt(offset + 2, node.valueLength) ||
        !buffer.peekAt(offset + 4, node.type) || length < 6 || offset + length > limit)
        return false;
    node.end = offset + length;
    node.key.clear();
    std::uint64_t at = offset + 6;
    for (;;) {
        std::uint16_t unit = 0;
        if (at + 2 > node.end || !buffer.peekAt(at, unit))
            return false;
        at += 2;
        if (unit == 0)
            break;
        node.key.append(QChar(unit));
    }
    node.valueOffset = align4(at);
    const std::uint64_t valueBytes =
        node.type == 1 ? std::uint64_t{node.valueLength} * 2 : node.valueLength;
    if (node.valueOffset + valueBytes > node.end)
        return false;
    node.childrenOffset = align4(node.valueOffset + valueBytes);
    return true;
}

// True when an icon image (PNG or DIB) looks loadable, as the shell would
// need to draw it.
bool iconImageUsable(const std::vector<std::uint8_t> &data)
{
    if (ico::isPng(data.data(), data.size())) {
        const QImage image = QImage::fromData(data.data(), static_cast<int>(data.size()), "PNG");
        return !image.isNull();
    }
    ByteReader reader(data.data(), data.size());
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    if (!reader.u32le(headerSize) || !reader.u32le(width) || !reader.u32le(height) ||
        !reader.u16le(planes) || !reader.u16le(bitCount))
        return false;
    if (headerSize < 40 || width == 0 || width > 1024 || height == 0 || height > 2048 ||
        height % 2 != 0 || planes != 1)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
        return false;
    const std::uint64_t rows = height / 2;
    const std::uint64_t colorStride = (std::uint64_t{width} * bitCount + 31) / 32 * 4;
    const std::uint64_t palette = bitCount <= 8 ? (std::uint64_t{1} << bitCount) * 4 : 0;
    // The mask may be missing on 32-bit images; the colour data may not.
    const std::uint64_t needed = headerSize + palette + colorStride * rows;
    return needed <= data.size();
}

// The version resource GetFileVersionInfoW reads: name 1, else the first
// name, in the loader's language.
const pe::Resource *versionResource(const pe::PeImage &image)
{
    const pe::ResId type = pe::ResId::fromId(pe::kRtVersion);
    const pe::ResId one = pe::ResId::fromId(1);
    if (const pe::Resource *res = pe::findResource(image, type, one))
        return res;
    const auto names = pe::resourceNames(image, type);
    return names.empty() ? nullptr : pe::findResource(image, type, names.front());
}

} // namespace

struct ResourceModule::Impl
{
    pe::PeImage image;
};

ResourceModule::ResourceModule(const std::wstring &path)
{
    auto impl = std::make_unique<Impl>();
    if (loadImage(path, impl->image))
        d = std::move(impl);
}

ResourceModule::~ResourceModule() = default;

bool ResourceModule::loaded() const
{
    return d != nullptr;
}

bool ResourceModule::firstIconGroup(ico::ImageBytes &group) const
{
    const pe::Resource *res = d ? firstGroup(d->image) : nullptr;
    if (!res)
        return false;
    group.data = res->data.data();
    group.size = res->data.size();
    return true;
}

bool ResourceModule::iconImage(std::uint16_t imageId, ico::ImageBytes &image) const
{
    const pe::Resource *res = d ? iconResource(d->image, imageId) : nullptr;
    if (!res)
        return false;
    image.data = res->data.data();
    image.size = res->data.size();
    return true;
}

bool ResourceModule::firstResource(std::uint16_t type, ico::ImageBytes &bytes) const
{
    if (!d)
        return false;
    const pe::ResId id = pe::ResId::fromId(type);
    const std::vector<pe::ResId> names = pe::resourceNames(d->image, id);
    const pe::Resource *res =
        names.empty() ? nullptr : pe::findResource(d->image, id, names.front());
    if (!res)
        return false;
    bytes.data = res->data.data();
    bytes.size = res->data.size();
    return true;
}

LargeIconStatus drawLargeIcon(const std::wstring &path, LargeIcon &icon)
{
    icon = LargeIcon();
    pe::PeImage image;
    if (!loadImage(path, image))
        return LargeIconStatus::NoIcon;
    const pe::Resource *group = firstGroup(image);
    std::vector<ico::GroupEntry> entries;
    // The shell is not bound to 32 entries.
    if (!group || !ico::parseGroup(group->data.data(), group->data.size(), entries, 0xffff))
        return LargeIconStatus::NoIcon;
    const ico::GroupEntry &entry = entries[ico::pickEntry(entries)];
    const pe::Resource *res = iconResource(image, entry.imageId);
    if (!res || res->data.empty())
        return LargeIconStatus::NoIcon;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (ico::isPng(res->data.data(), res->data.size())) {
        const QImage png =
            QImage::fromData(res->data.data(), static_cast<int>(res->data.size()), "PNG")
                .convertToFormat(QImage::Format_ARGB32);
        if (png.isNull())
            return LargeIconStatus::NoIcon;
        width = static_cast<std::uint32_t>(png.width());
        height = static_cast<std::uint32_t>(png.height());
        icon.bgra.resize(std::size_t(width) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(icon.bgra.data() + std::size_t(y) * width * 4,
                        png.constScanLine(static_cast<int>(y)), std::size_t(width) * 4);
    } else {
        std::uint16_t bitCount = 0;
        if (res->data.size() >= 16)
            bitCount = static_cast<std::uint16_t>(res->data[14] | res->data[15] << 8);
        // A monochrome icon has no colour bitmap.
        if (bitCount == 1)
            return LargeIconStatus::NoIconInfo;
        if (!ico::decodeDib(res->data.data(), res->data.size(), width, height, icon.bgra))
            return LargeIconStatus::NoIcon;
    }
    if (width == 0 || height == 0)
        return LargeIconStatus::BadSize;
    icon.width = static_cast<int>(width);
    icon.height = static_cast<int>(height);
    icon.hasPixels = true;
    return LargeIconStatus::Ok;
}

std::uint32_t fileVersionInfoSize(const std::wstring &path)
{
    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    if (!loadPeFile(path, bytes, image))
        return 0;
    const pe::Resource *res = versionResource(image);
    if (!res || res->data.empty() || res->data.size() > 0xFFFFFFFFull) {
        setLastError(kErrorResourceDataNotFound);
        return 0;
    }
    return static_cast<std::uint32_t>(res->data.size());
}

bool fileVersionInfo(const std::wstring &path, std::uint32_t size,
                     std::vector<std::uint8_t> &buffer)
{
    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    buffer.assign(size, 0);
    if (!loadPeFile(path, bytes, image))
        return false;
    const pe::Resource *res = versionResource(image);
    if (!res || res->data.empty()) {
        setLastError(kErrorResourceDataNotFound);
        return false;
    }
    const std::size_t count = std::min<std::size_t>(size, res->data.size());
    std::copy(res->data.begin(), res->data.begin() + static_cast<std::ptrdiff_t>(count),
              buffer.begin());
    return true;
}

bool verQueryValue(const std::vector<std::uint8_t> &buffer, const std::wstring &subBlock,
                   const void **value, std::uint32_t *length)
{
    *value = nullptr;
    *length = 0;
    const ByteReader reader(buffer.data(), buffer.size());
    VersionNode node;
    if (!readVersionNode(reader, 0, reader.size(), node))
        return false;
    const QStringList parts =
        QString::fromStdWString(subBlock).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool found = false;
        std::uint64_t at = node.childrenOffset;
        const std::uint64_t parentEnd = node.end;
        while (at < parentEnd) {
            VersionNode child;
            if (!readVersionNode(reader, at, parentEnd, child))
                return false;
            if (child.key.compare(part, Qt::CaseInsensitive) == 0) {
                node = child;
                found = true;
                break;
            }
            at = align4(child.end);
        }
        if (!found)
            return false;
    }
    *value = buffer.data() + node.valueOffset;
    *length = node.valueLength;
    return true;
}

int extractIconCount(const std::wstring &path)
{
    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    if (!loadPeFile(path, bytes, image))
        return 0;
    return static_cast<int>(pe::resourceNames(image, pe::ResId::fromId(pe::kRtGroupIcon)).size());
}

bool extractFirstLargeIcon(const std::wstring &path)
{
    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    if (!loadPeFile(path, bytes, image))
        return false;
    const pe::ResId groupType = pe::ResId::fromId(pe::kRtGroupIcon);
    const auto names = pe::resourceNames(image, groupType);
    if (names.empty())
        return false;
    const pe::Resource *group = pe::findResource(image, groupType, names.front());
    if (!group)
        return false;
    // An icon group (type 1); its entries in order, up to the first one cut
    // short.
    std::uint16_t type = 0;
    if (!ByteReader(group->data.data(), group->data.size()).peekAt(2, type) || type != 1)
        return false;
    for (const std::uint16_t iconId : ico::groupImageIds(group->data.data(), group->data.size())) {
        const pe::Resource *icon =
            pe::findResource(image, pe::ResId::fromId(pe::kRtIcon), pe::ResId::fromId(iconId));
        if (icon && iconImageUsable(icon->data))
            return true;
    }
    return false;
}

} // namespace quillon::winres
