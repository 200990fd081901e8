#include "platform_portable.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace quillon::winres {

namespace {

thread_local std::uint32_t g_lastError = 0;

constexpr std::uint64_t kMaxPeFile = 1ull << 30;

} // namespace

std::uint32_t errnoToWindows(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return kErrorAccessDenied;
    case ETXTBSY:
    case EBUSY:
        return kErrorSharingViolation;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    default:
        return kErrorWriteFault;
    }
}

bool loadPeFile(const std::wstring &widePath, std::vector<std::uint8_t> &bytes, pe::PeImage &image)
{
    const QString path = QString::fromStdWString(widePath);
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || ::access(native.constData(), F_OK) != 0) {
        g_lastError = kErrorFileNotFound;
        return false;
    }
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        g_lastError = kErrorAccessDenied; // as Windows answers for a directory
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        g_lastError = errnoToWindows(::access(native.constData(), R_OK) != 0 ? errno : EIO);
        return false;
    }
    if (static_cast<std::uint64_t>(file.size()) > kMaxPeFile) {
        g_lastError = kErrorNotEnoughMemory;
        return false;
    }
    const QByteArray data = file.readAll();
    bytes.assign(data.begin(), data.end());
    const Error error = pe::parsePe(bytes.data(), bytes.size(), image);
    if (error.failed()) {
        g_lastError = kErrorBadExeFormat;
        return false;
    }
    return true;
}

void setLastError(std::uint32_t code)
{
    g_lastError = code;
}

std::uint32_t lastError()
{
    return g_lastError;
}

} // namespace quillon::winres
