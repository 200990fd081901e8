// quillon-cli: packs a folder into one self-extracting executable with the
// same job as the window, for scripts and CI pipelines.
#include "joboptions.h"
#include "jobrequest.h"
#include "packagingjob.h"
#include "terminallog.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
// Maps the terminal test and the stream-to-descriptor call to the names each platform's C runtime
// gives them.
#define QUILLON_ISATTY(fd) _isatty(fd)
#define QUILLON_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define QUILLON_ISATTY(fd) isatty(fd)
#define QUILLON_FILENO(f) fileno(f)
#endif

namespace {

// Exit statuses as the help text lists them; 0 is success.
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The help text; %1, %2 and %3 are the offered levels, methods and
// dictionary sizes with their defaults.
const char HelpText[] =
    "Usage: quillon-cli SOURCE_FOLDER MAIN_PROGRAM OUTPUT_DIR [options]\n"
    "\n"
    "Packs SOURCE_FOLDER into one self-extracting Windows executable in OUTPUT_DIR,\n"
    "named after MAIN_PROGRAM (a file inside SOURCE_FOLDER, started after unpacking).\n"
    "\n"
    "Options:\n"
    "  --icon FILE        icon (.ico) for the output; default: the main program's icon\n"
    "  --level N          compression level %1\n"
    "  --method M         compression method %2\n"
    "  --dict SIZE        dictionary size %3\n"
    "  --keep-archive     keep the intermediate 7z archive as OUTPUT_DIR/NAME.7z, or\n"
    "                     NAME (1).7z, NAME (2).7z, ... when that name is taken\n"
    "  --admin            the output asks for administrator rights when it starts\n"
    "  --encrypt          encrypt the archive, file names included, with a key made for\n"
    "                     this job and kept in the output (stops archivers, not someone\n"
    "                     who takes the output apart)\n"
    "  --keep-extracted   extract once into a folder kept under the user's local\n"
    "                     application data and start from there later; what the\n"
    "                     program saves beside itself stays\n"
    "  -h, --help         show this help\n"
    "  --version          show the program's name and version\n"
    "\n"
    "The job's log goes to stdout, progress to stderr. Exit status: 0 when the\n"
    "output was written, 1 when the job failed, 2 for bad arguments.\n";

void printOut(const QString &line)
{
    // Writes one UTF-8 line and flushes at once, so stdout lines appear in order with the progress
    // written to stderr.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int usageError(const QString &message)
{
    // Writes to stderr with a pointer to --help and returns ExitUsage, so every caller can end
    // with `return usageError(...)`.
    const QByteArray bytes = QStringLiteral("quillon-cli: %1 (see --help)\n").arg(message).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return ExitUsage;
}

// Shows progress on stderr: a redrawn bar on a terminal, one "NN%" line per
// change otherwise (logs of CI runs stay readable). Log lines go to stdout:
// passed through to a terminal, which shows the archiver's redraws itself;
// to a file or a pipe as a terminal would have shown them, each line once
// it is final.
class ProgressView
{
public:
    // Each stream is tested on its own: the redrawn bar needs stderr to be a terminal, and passing
    // log lines straight through needs stdout to be one.
    ProgressView()
        : m_terminal(QUILLON_ISATTY(QUILLON_FILENO(stderr)) != 0),
          m_logToTerminal(QUILLON_ISATTY(QUILLON_FILENO(stdout)) != 0)
    {
    }

    void setValue(int value)
    {
        // Repeated values are dropped, so away from a terminal each percentage is printed at most
        // once in a row.
        if (value == m_value) {
            return;
        }
        m_value = value;
        if (m_terminal) {
            draw();
        } else {
            std::fprintf(stderr, "%d%%\n", value);
        }
        std::fflush(stderr);
    }

    // Prints a log line without tearing the bar.
    void log(const QString &line)
    {
        if (m_terminal && m_value >= 0) {
            // "\r\033[K" goes back to the line's start and clears it, removing the bar before the
            // log line is printed; this happens only once a bar exists, that is, once m_value is
            // no longer -1.
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        if (m_logToTerminal) {
            printOut(line);
        } else {
            // m_screen replays what a terminal would show. When the update replaces no earlier
            // line, the held line can no longer change and is printed. All of the update's lines
            // but the last are final; the last is held back because a later message may still
            // rewrite it.
            const quillon::TerminalLog::Update update = m_screen.add(line);
            if (update.replaced == 0 && m_pending) {
                printOut(*m_pending);
            }
            for (qsizetype i = 0; i + 1 < update.lines.size(); ++i) {
                printOut(update.lines.at(i));
            }
            m_pending = update.lines.last();
        }
        if (m_terminal && m_value >= 0) {
            // The bar is drawn again under the new log line.
            draw();
            std::fflush(stderr);
        }
    }

    void finish()
    {
        // At the end nothing can rewrite the held line, so it is printed; this also runs after a
        // failed job.
        if (m_pending) {
            printOut(*m_pending);
            m_pending.reset();
        }
        if (m_terminal && m_value >= 0) {
            // Ends the bar's line so later output starts on a fresh one.
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }

private:
    void draw() const
    {
        constexpr int Width = 40;
        // Example: 55 gives 55 * 40 / 100 = 22 '#' and 18 '-'. qBound keeps the bar at 40
        // characters for values outside 0 to 100, while the number printed stays as given.
        const int filled = qBound(0, m_value, 100) * Width / 100;
        const QByteArray bar = QByteArray(filled, '#') + QByteArray(Width - filled, '-');
        std::fprintf(stderr, "\r[%s] %3d%%", bar.constData(), m_value);
    }

    bool m_terminal;
    bool m_logToTerminal;
    // -1 means nothing has been shown yet; log() and finish() touch the bar only once a value has
    // been set.
    int m_value = -1;
    quillon::TerminalLog m_screen;
    // Empty until the first log line when stdout is no terminal; unused when it is one.
    std::optional<QString> m_pending; // the last line, until no message can change it
};

// Moves the finished archive to OUTPUT_DIR/<name>.7z, or "<name> (N).7z" with
// the first N that is free: an existing file is never replaced. Returns the
// path it went to, empty on failure.
QString moveArchiveToFreeName(const QString &archivePath, const QString &outputDir,
                              const QString &baseName)
{
    const QDir dir(outputDir);
    // Tries "<name>.7z", then "<name> (1).7z" and so on up to "(9999)", and gives up after 10000
    // names.
    for (int n = 0; n < 10000; ++n) {
        const QString name = n == 0 ? baseName + QStringLiteral(".7z")
                                    : QStringLiteral("%1 (%2).7z").arg(baseName).arg(n);
        const QString candidate = dir.filePath(name);
        // A symbolic link counts as taken even when its target is missing, because
        // QFileInfo::exists follows the link and would report it free.
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) {
            continue;
        }
        // Neither call replaces an existing file; one that appeared meanwhile
        // sends us on to the next name.
        if (QFile::rename(archivePath, candidate)) {
            return candidate;
        }
        // The rename failed and the name is still free, so the cause is not a clash with a new
        // file; later names would fail the same way.
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            return QString();
        }
    }
    return QString();
}

bool offered(const quillon::JobOptionList &list, const QString &value)
{
    // Exact, case-sensitive match against the list's values.
    for (int i = 0; i < list.count; ++i) {
        if (value == QLatin1String(list.items[i].value)) {
            return true;
        }
    }
    return false;
}

// "a, b or c"
QString choices(const quillon::JobOptionList &list)
{
    QString text;
    for (int i = 0; i < list.count; ++i) {
        if (i > 0) {
            // Example with a, b and c: i = 1 adds ", " and i = 2 adds " or ", giving "a, b or c".
            // A single item gives just that item.
            text += i + 1 == list.count ? QStringLiteral(" or ") : QStringLiteral(", ");
        }
        text += QLatin1String(list.items[i].value);
    }
    return text;
}

QString choicesWithDefault(const quillon::JobOptionList &list)
{
    // For the help text, e.g. "a, b or c (default b)".
    return QStringLiteral("%1 (default %2)").arg(choices(list), QLatin1String(list.defaultValue()));
}

// The command line as given.
struct Arguments
{
    QStringList positional;
    // Records whether --icon was given at all, apart from the value it carried.
    bool iconSet = false;
    QString icon;
    QString level;
    QString method;
    QString dict;
    bool keepArchive = false;
    bool admin = false;
    bool encrypt = false;
    bool keepExtracted = false;
};

// Reads the command line into `arguments`. An exit status when the program
// ends here: help, version or a usage error.
std::optional<int> parseArguments(Arguments &arguments)
{
    QCommandLineParser parser;
    // With this mode a single-dash word such as -icon is read as the long option rather than as
    // single letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Descriptions stay empty because --help prints HelpText, not the parser's own help.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption icon(QStringLiteral("icon"), QString(), QStringLiteral("FILE"));
    using quillon::kCompressionLevels;
    using quillon::kCompressionMethods;
    using quillon::kDictionarySizes;
    // The defaults come from the option lists, so a left-out option takes the listed default and
    // passes the offered() checks.
    const QCommandLineOption level(QStringLiteral("level"), QString(), QStringLiteral("N"),
                                   QLatin1String(kCompressionLevels.defaultValue()));
    const QCommandLineOption method(QStringLiteral("method"), QString(), QStringLiteral("M"),
                                    QLatin1String(kCompressionMethods.defaultValue()));
    const QCommandLineOption dict(QStringLiteral("dict"), QString(), QStringLiteral("SIZE"),
                                  QLatin1String(kDictionarySizes.defaultValue()));
    const QCommandLineOption keepArchive(QStringLiteral("keep-archive"), QString());
    const QCommandLineOption admin(QStringLiteral("admin"), QString());
    const QCommandLineOption encrypt(QStringLiteral("encrypt"), QString());
    const QCommandLineOption keepExtracted(QStringLiteral("keep-extracted"), QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOptions(
        {help, version, icon, level, method, dict, keepArchive, admin, encrypt, keepExtracted});

    // parse() instead of process() hands unknown options and missing values back here, so they end
    // with exit status 2 and the usage message.
    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
    }
    // Help wins over every other argument, --version included, and skips all further checks.
    if (parser.isSet(help)) {
        const QByteArray text =
            QString::fromLatin1(HelpText)
                .arg(choicesWithDefault(kCompressionLevels),
                     choicesWithDefault(kCompressionMethods), choicesWithDefault(kDictionarySizes))
                .toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("quillon-cli %s\n", QUILLON_VERSION_TEXT);
        return 0;
    }
    // A repeated single-valued option is refused, because value() would otherwise keep just one of
    // the values without saying so.
    for (const QCommandLineOption *single : {&icon, &level, &method, &dict}) {
        if (parser.values(*single).size() > 1) {
            return usageError(
                QStringLiteral("option --%1 given more than once").arg(single->names().last()));
        }
    }
    // Values are stored unchecked; checkArgumentValues and checkRequest check them afterwards.
    arguments.positional = parser.positionalArguments();
    arguments.iconSet = parser.isSet(icon);
    arguments.icon = parser.value(icon);
    arguments.level = parser.value(level);
    arguments.method = parser.value(method);
    arguments.dict = parser.value(dict);
    arguments.keepArchive = parser.isSet(keepArchive);
    arguments.admin = parser.isSet(admin);
    arguments.encrypt = parser.isSet(encrypt);
    arguments.keepExtracted = parser.isSet(keepExtracted);
    return std::nullopt;
}

// The number of positional arguments and the archiver options' values.
std::optional<int> checkArgumentValues(const Arguments &arguments)
{
    using quillon::kCompressionLevels;
    using quillon::kCompressionMethods;
    using quillon::kDictionarySizes;
    // Needs exactly three positional arguments before any value is looked at.
    if (arguments.positional.size() != 3) {
        return usageError(QStringLiteral("expected SOURCE_FOLDER MAIN_PROGRAM OUTPUT_DIR, got %1 "
                                         "argument(s)")
                              .arg(arguments.positional.size()));
    }
    // Each archiver value must be one the lists offer; the error names the bad value and the
    // choices.
    if (!offered(kCompressionLevels, arguments.level)) {
        return usageError(QStringLiteral("bad --level '%1': use %2")
                              .arg(arguments.level, choices(kCompressionLevels)));
    }
    if (!offered(kCompressionMethods, arguments.method)) {
        return usageError(QStringLiteral("bad --method '%1': use %2")
                              .arg(arguments.method, choices(kCompressionMethods)));
    }
    if (!offered(kDictionarySizes, arguments.dict)) {
        return usageError(QStringLiteral("bad --dict '%1': use %2")
                              .arg(arguments.dict, choices(kDictionarySizes)));
    }
    return std::nullopt;
}

// The job's request from the arguments, paths made absolute (an empty
// OUTPUT_DIR stays empty). The archive path is left to the caller.
quillon::JobRequest requestFromArguments(const Arguments &arguments)
{
    const QStringList &positional = arguments.positional;
    quillon::JobRequest request;
    // Relative paths resolve against the current directory.
    request.folderPath = QFileInfo(positional.at(0)).absoluteFilePath();
    request.mainExeName = positional.at(1);
    request.outputDir =
        positional.at(2).isEmpty() ? QString() : QFileInfo(positional.at(2)).absoluteFilePath();
    if (arguments.iconSet) {
        // The icon path is left empty when --icon was not given.
        request.iconPath = QFileInfo(arguments.icon).absoluteFilePath();
    }
    request.compressionLevel = arguments.level;
    request.compressionMethod = arguments.method;
    request.dictionarySize = arguments.dict;
    // The archive is removed by the job unless --keep-archive asks main to move it out.
    request.cleanupArchive = !arguments.keepArchive;
    request.runAsAdmin = arguments.admin;
    request.encrypt = arguments.encrypt;
    request.keepExtracted = arguments.keepExtracted;
    return request;
}

// The request's checks, worded with the arguments as given. An exit status
// when one fails.
std::optional<int> checkRequest(const quillon::JobRequest &request, const Arguments &arguments)
{
    using quillon::JobCheck;
    const QStringList &positional = arguments.positional;
    // Only the flagged checks run; outcome.failed names the check that failed, or JobCheck::None
    // when all pass.
    const quillon::JobCheckOutcome outcome = quillon::checkJobRequest(
        request, JobCheck::FolderMissing | JobCheck::MainProgramEmpty |
                     JobCheck::MainProgramNotFile | JobCheck::MainProgramNameInvalid |
                     JobCheck::OutputEmpty | JobCheck::OutputNotDirectory | JobCheck::IconNotFile);
    switch (outcome.failed) {
    case JobCheck::None:
        return std::nullopt;
    case JobCheck::FolderMissing:
        // Messages quote the paths as typed, not the absolute forms in `request`.
        return usageError(QStringLiteral("source folder not found: %1").arg(positional.at(0)));
    case JobCheck::MainProgramEmpty:
    // An empty name and a name that is no file in the folder get the same message.
    case JobCheck::MainProgramNotFile:
        return usageError(QStringLiteral("main program '%1' not found in %2")
                              .arg(request.mainExeName, positional.at(0)));
    case JobCheck::MainProgramNameInvalid:
        return usageError(
            QStringLiteral("main program name '%1' is not a valid Windows file name (no folder, "
                           "control character, <>:\"/\\|?* or trailing dot or blank)")
                .arg(request.mainExeName));
    case JobCheck::OutputEmpty:
        return usageError(QStringLiteral("empty OUTPUT_DIR"));
    case JobCheck::OutputNotDirectory:
        return usageError(
            QStringLiteral("output path is not a directory: %1").arg(positional.at(2)));
    case JobCheck::IconNotFile:
        return usageError(QStringLiteral("icon file not found: %1").arg(arguments.icon));
    default:
        // A check outside these cases ends with status 2 and no message.
        return ExitUsage;
    }
}

// Runs the job, its log and progress shown by a ProgressView. True when the
// output was written.
bool runJob(const quillon::JobRequest &request)
{
    ProgressView progress;
    // Both callbacks feed the same ProgressView, so log lines and progress share one view and the
    // bar is not torn.
    const quillon::JobReport report{[&progress](const QString &line) { progress.log(line); },
                                    [&progress](int value) { progress.setValue(value); }};
    const bool success = quillon::runPackagingJob(request, report);
    // Called whatever the outcome, so the held log line and the bar's line ending are always
    // written.
    progress.finish();
    return success;
}

// Moves the archive of a finished job next to the output. The exit status.
int keepArchive(const quillon::JobRequest &request)
{
    const QString kept = moveArchiveToFreeName(request.archivePath, request.outputDir,
                                               QFileInfo(request.mainExeName).completeBaseName());
    if (kept.isEmpty()) {
        std::fprintf(stderr, "quillon-cli: cannot keep the archive in %s\n",
                     qPrintable(QDir::toNativeSeparators(request.outputDir)));
        // The output is already written, but a failed keep still ends with status 1.
        return ExitFailed;
    }
    printOut(QStringLiteral("archive kept: %1").arg(QDir::toNativeSeparators(kept)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vumo"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon-cli"));

    Arguments arguments;
    // Each step returns either an exit status to end with or nullopt to go on. The order is
    // parsing, value checks, building the request, and then the request's checks.
    if (const std::optional<int> status = parseArguments(arguments)) {
        return *status;
    }
    if (const std::optional<int> status = checkArgumentValues(arguments)) {
        return *status;
    }
    quillon::JobRequest request = requestFromArguments(arguments);
    if (const std::optional<int> status = checkRequest(request, arguments)) {
        return *status;
    }

    // The archive lives in a work directory of our own, removed at exit.
    QTemporaryDir workDir(QDir::tempPath() + QStringLiteral("/Quillon_cli_XXXXXX"));
    if (!workDir.isValid()) {
        std::fprintf(stderr, "quillon-cli: cannot create a temporary work directory: %s\n",
                     qPrintable(workDir.errorString()));
        return ExitFailed;
    }
    // A fixed name inside the private work directory, so the name cannot clash with anything.
    request.archivePath = workDir.filePath(QStringLiteral("temp.7z"));

    const bool success = runJob(request);
    // The archive is kept only after a successful job; after a failure it goes away with the work
    // directory.
    if (success && arguments.keepArchive) {
        return keepArchive(request);
    }
    return success ? 0 : ExitFailed;
}
