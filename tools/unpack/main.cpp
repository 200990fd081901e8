// quillon-unpack l|t|x ARCHIVE [OUTDIR]
#include "aeskey.h"
#include "elfsection.h"
#include "fileinput.h"
#include "imageend.h"
#include "payload.h"
#include "peimage.h"
#include "posixsink.h"
#include "runoptions.h"
#include "sevenzip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillon;
using namespace quillon::sevenzip;

// Checks the data without writing it anywhere.
class TestSink : public Sink
{
public:
    // Accepts every entry without writing anything; only the sizes and the count of finished files
    // are recorded.
    bool directory(const Entry &) override { return true; }
    bool beginFile(const Entry &) override { return true; }
    bool write(const std::uint8_t *, std::size_t size) override
    {
        bytes += size;
        return true;
    }
    bool endFile(const Entry &) override
    {
        // Counted only when a file is finished, so a file broken off during extraction is not
        // counted.
        ++files;
        return true;
    }
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

int failWith(const std::string &message)
{
    // Returns status 1 so main can end with `return failWith(...)`.
    std::fprintf(stderr, "quillon-unpack: %s\n", message.c_str());
    return 1;
}

std::string timeText(const Entry &entry)
{
    // Entries without a time, or whose time gmtime_r or strftime cannot render, get blanks, so the
    // columns of the list stay aligned.
    if (!entry.hasModificationTime)
        return "                   ";
    const auto seconds = static_cast<std::time_t>(
        (static_cast<std::int64_t>(entry.modificationTime) - 116444736000000000LL) / 10000000);
    std::tm tm{};
    char text[32];
    if (!::gmtime_r(&seconds, &tm) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm))
        return "                   ";
    return text;
}

// The run options of an output, as its module reads them: the resource
// RT_RCDATA kRunOptionsName of a Windows module, the section ".quillonrun" of
// the host launcher. `options` keeps the defaults when there are none.
Error readRunOptions(Input &input, bool isPe, RunOptions &options)
{
    std::vector<std::uint8_t> bytes;
    if (isPe) {
        // An image that is no PE our reader reads has no resources to give.
        const std::uint64_t end = imageEnd(input);
        // An end of 0, or one past 256 MiB, is not read into memory; the run options stay at their
        // defaults and no error is reported.
        if (end == 0 || end > (std::uint64_t(256) << 20))
            return {};
        std::vector<std::uint8_t> module(static_cast<std::size_t>(end));
        if (!input.readAt(0, module.data(), module.size()))
            return Error(ErrorKind::Io, 0, "cannot read the module");
        pe::PeImage image;
        // A module the PE reader cannot parse, or one without the resource, also leaves the
        // defaults, not an error.
        if (pe::parsePe(module.data(), module.size(), image).failed())
            return {};
        const pe::Resource *resource = pe::findResource(image, pe::ResId::fromId(kRunOptionsType),
                                                        pe::ResId::fromId(kRunOptionsName));
        if (!resource)
            return {};
        bytes = resource->data;
    } else {
        bool found = false;
        std::uint64_t offset = 0, size = 0;
        Error error = findElfSection(input, ".quillonrun", found, offset, size);
        // Errors from the section lookup are passed on; a missing section leaves the defaults.
        if (error.failed() || !found)
            return error;
        // Run options larger than 4096 bytes are refused before any memory is allocated for them.
        if (size > 4096)
            return Error(ErrorKind::LimitExceeded, offset, "run options too large");
        bytes.resize(static_cast<std::size_t>(size));
        // An empty section skips the read and decodes zero bytes.
        if (size && !input.readAt(offset, bytes.data(), bytes.size()))
            return Error(ErrorKind::Io, offset, "cannot read the run options");
    }
    const Error error = decodeRunOptions(bytes.data(), bytes.size(), options);
    // The raw bytes are wiped after decoding because they can carry the archive's key.
    sevenzip::wipeSecret(bytes.data(), bytes.size());
    return error;
}

constexpr char kUsage[] = "usage: quillon-unpack l|t|x ARCHIVE [OUTDIR]\n"
                          "  l  list the entries\n"
                          "  t  test every CRC\n"
                          "  x  extract into OUTDIR (default: the current folder)\n"
                          "ARCHIVE is a 7z archive or a self-extracting Quillon output\n"
                          "(an encrypted output opens with the key it carries).\n";

int usage()
{
    std::fputs(kUsage, stderr);
    // Status 2 marks bad arguments.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillon-unpack %s\n", QUILLON_VERSION_TEXT);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The mode must be exactly one of the characters l, t or x, followed by an archive and at most
    // one more argument.
    if (argc < 3 || argc > 4 || std::strlen(argv[1]) != 1 || !std::strchr("ltx", argv[1][0]))
        return usage();
    const char mode = argv[1][0];
    // Only extraction takes OUTDIR.
    if (mode != 'x' && argc == 4)
        return usage();
    const std::unique_ptr<Input> file = openFileInput(argv[2]);
    if (!file)
        return failWith(std::string("cannot open ") + argv[2] + ": " + std::strerror(errno));
    Input &input = *file;

    // A module (PE, or ELF for the host launcher) is read as the module reads
    // itself: the payload after its own image.
    // Its run options give the key of an encrypted archive.
    std::uint64_t offset = 0;
    Options options;
    char magic[4] = {};
    // "MZ" or "\x7FELF" marks a module, whose archive starts at the offset where its payload
    // begins; any other file is read as a plain 7z archive from byte 0.
    if (input.size() >= 4 && input.readAt(0, magic, 4) &&
        ((magic[0] == 'M' && magic[1] == 'Z') ||
         (magic[0] == '\x7F' && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F'))) {
        Payload payload;
        Error error = locateModulePayload(input, payload);
        if (error.failed())
            return failWith("not a Quillon output: " + error.message());
        offset = payload.archiveOffset;
        RunOptions runOptions;
        // The first magic byte chooses between the PE resource and the ELF section.
        if ((error = readRunOptions(input, magic[0] == 'M', runOptions)).failed())
            return failWith("the output's run options: " + error.message());
        // The key taken from the run options is passed on to the archive.
        options.key = archiveKeyOf(runOptions);
    }
    Archive archive;
    Error error = archive.open(input, offset, options);
    if (error.failed())
        return failWith(error.message());

    if (mode == 'l') {
        for (const Entry &entry : archive.entries())
            std::printf("%s %c %14llu  %s\n", timeText(entry).c_str(),
                        entry.isDirectory ? 'D' : 'F', static_cast<unsigned long long>(entry.size),
                        entry.path.c_str());
        std::printf("%zu entries, %llu bytes\n", archive.entries().size(),
                    static_cast<unsigned long long>(archive.totalUnpackSize()));
        return 0;
    }
    if (mode == 't') {
        TestSink sink;
        // Every entry is extracted into TestSink; a failure in the archive's own checks ends with
        // status 1.
        if ((error = archive.extract(sink)).failed())
            return failWith(error.message());
        std::printf("OK: %llu files, %llu bytes\n", static_cast<unsigned long long>(sink.files),
                    static_cast<unsigned long long>(sink.bytes));
        return 0;
    }
    // Extracts into the current directory when no OUTDIR is given.
    quillon::sevenzip::PosixSink sink(argc == 4 ? argv[3] : ".");
    if (!sink.open())
        return failWith(sink.lastError());
    error = archive.extract(sink);
    // finish() runs only after a clean extraction; when it fails, its message becomes an Io error.
    if (error.ok() && !sink.finish())
        error = Error(ErrorKind::Io, 0, sink.lastError());
    if (error.failed()) {
        const std::string detail = sink.lastError();
        // On any failure, whatever the sink created is removed.
        sink.removeCreated();
        // For Io errors the sink's own message is shown when it has one, since it says more than
        // the archive's.
        return failWith(error.kind == ErrorKind::Io && !detail.empty() ? detail : error.message());
    }
    return 0;
}
