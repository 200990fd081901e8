// Our own resource update, for systems without the Windows calls. Built on the portable PE reader
// and writer.
#include "platform_write.h"

#include "platform_portable.h"

#include "atomicfile.h"
#include "bytereader.h"
#include "ico.h"
#include "peimage.h"
#include "pewriter.h"

#include <QFile>
#include <QImage>

#include <cerrno>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quillon::winres {

namespace {

// One queued updateResource call. Nothing touches the file until endUpdateResource applies the
// queue, and empty `data` marks a removal.
struct PendingUpdate
{
    std::uint16_t type;
    std::uint16_t name;
    std::uint16_t language;
    std::vector<std::uint8_t> data;
};

// The object behind a ResourceUpdate handle. beginUpdateResource creates it and endUpdateResource
// takes ownership and deletes it on every path, so the handle must not be used after end.
struct UpdateState
{
    std::wstring path;
    bool deleteExisting = false;
    std::vector<PendingUpdate> updates;
};

} // namespace

ResourceUpdate beginUpdateResource(const std::wstring &path, bool deleteExisting)
{
    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    // The file is parsed here only so a non-PE file fails at begin, as on Windows. The bytes are
    // dropped and read again at commit.
    if (!loadPeFile(path, bytes, image))
        return nullptr;
    // Write permission is checked up front so a read-only file fails at begin rather than at
    // commit. errno is passed as a Windows error number.
    if (::access(QFile::encodeName(QString::fromStdWString(path)).constData(), W_OK) != 0) {
        setLastError(errnoToWindows(errno));
        return nullptr;
    }
    auto *state = new UpdateState;
    state->path = path;
    state->deleteExisting = deleteExisting;
    return state;
}

bool updateResource(ResourceUpdate update, std::uint16_t type, std::uint16_t name,
                    std::uint16_t language, const std::vector<std::uint8_t> &data)
{
    if (!update) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    // Calls are kept in order and applied in that order at commit.
    static_cast<UpdateState *>(update)->updates.push_back({type, name, language, data});
    return true;
}

bool endUpdateResource(ResourceUpdate update, bool discard)
{
    if (!update) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    // Ownership is taken before any return, so the handle is freed on discard and on every failure
    // below.
    std::unique_ptr<UpdateState> state(static_cast<UpdateState *>(update));
    if (discard)
        return true;

    std::vector<std::uint8_t> bytes;
    pe::PeImage image;
    if (!loadPeFile(state->path, bytes, image))
        return false;
    std::vector<pe::Resource> resources;
    // With deleteExisting the list starts empty, so only resources added in this update remain.
    if (!state->deleteExisting)
        resources = image.resources;
    // Example: add (16, 1, 0x0409) then the same key with empty data leaves that resource out of
    // the result.
    for (const PendingUpdate &u : state->updates) {
        if (u.data.empty()) {
            pe::removeResources(resources, pe::ResId::fromId(u.type), pe::ResId::fromId(u.name),
                                u.language);
            continue;
        }
        pe::Resource res;
        res.type = pe::ResId::fromId(u.type);
        res.name = pe::ResId::fromId(u.name);
        res.language = u.language;
        res.data = u.data;
        pe::upsertResource(resources, std::move(res));
    }
    std::vector<std::uint8_t> rebuilt;
    const pe::WriteResult result = pe::rebuildResources(bytes, image, resources, rebuilt);
    if (result.error.failed()) {
        // LimitExceeded becomes not-enough-memory; every other rebuild failure becomes invalid
        // data.
        setLastError(result.error.kind == ErrorKind::LimitExceeded ? kErrorNotEnoughMemory
                                                                   : kErrorInvalidData);
        return false;
    }
    int systemError = 0;
    // The whole rebuilt image is written through writeFileAtomically. If that fails, the errno it
    // reports becomes the last error.
    const Error written =
        writeFileAtomically(QFile::encodeName(QString::fromStdWString(state->path)).toStdString(),
                            rebuilt, systemError);
    if (written.failed()) {
        setLastError(errnoToWindows(systemError));
        return false;
    }
    return true;
}

// There is no shell to notify on these systems.
void notifyAssociationsChanged() {}

} // namespace quillon::winres
